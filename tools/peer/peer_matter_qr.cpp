/*
 * Encodes a short text as a QR symbol and draws it with block characters. qr_symbol takes the
 * smallest of versions 1 to 4 that holds the text, in byte mode at level L with mask 0. The order
 * of the steps is essential: the function patterns come first and mark their modules as fixed, the
 * data then fills the modules that are not fixed, and the format bits go last into the places
 * reserved for them. qr_symbol_text adds the quiet border and turns modules into characters.
 */
#include "peer_matter_qr.h"

#include <array>
#include <cstdint>

namespace peer {
namespace {

struct VersionShape {
    int data_codewords;
    int ecc_codewords;
    int alignment;  // centre of the one alignment pattern, 0 for none
};

// Level L: one block of each for versions 1 to 4.
constexpr std::array<VersionShape, 4> kVersions = {{
    {19, 7, 0},
    {34, 10, 18},
    {55, 15, 22},
    {80, 20, 26},
}};

// GF(256) over x^8 + x^4 + x^3 + x^2 + 1.
uint8_t gf_multiply(uint8_t a, uint8_t b) {
    // Adds up shifted copies of a, one for each set bit of b. Whenever doubling pushes a bit out
    // of the byte, 0x1D folds it back: 0x80 times 2 gives 0x1D.
    uint8_t product = 0;
    while (b != 0) {
        if (b & 1) {
            product ^= a;
        }
        a = static_cast<uint8_t>((a << 1) ^ ((a & 0x80) ? 0x1D : 0));
        b >>= 1;
    }
    return product;
}

std::vector<uint8_t> reed_solomon(const std::vector<uint8_t>& data, int degree) {
    // The generator: the product of (x - 2^i) for i below degree.
    std::vector<uint8_t> generator(static_cast<size_t>(degree), 0);
    // Coefficients stand highest power first, without the leading 1, so this is the constant
    // polynomial 1. For degree 2 the list goes from {0, 1} to {1, 1} and then {3, 2}, which is x^2
    // + 3x + 2.
    generator.back() = 1;
    uint8_t root = 1;
    for (int i = 0; i < degree; ++i) {
        for (size_t j = 0; j < generator.size(); ++j) {
            generator[j] = gf_multiply(generator[j], root);
            if (j + 1 < generator.size()) {
                // Walking upwards keeps this correct in place: element j + 1 still has its value
                // from the previous round.
                generator[j] ^= generator[j + 1];
            }
        }
        root = gf_multiply(root, 2);
    }
    std::vector<uint8_t> remainder(static_cast<size_t>(degree), 0);
    for (uint8_t byte : data) {
        // Long division, a byte at a time: the factor cancels the leading term, the remainder
        // moves up one place, and the generator times the factor is added. Addition in this field
        // is XOR.
        const uint8_t factor = byte ^ remainder.front();
        remainder.erase(remainder.begin());
        remainder.push_back(0);
        for (size_t j = 0; j < remainder.size(); ++j) {
            remainder[j] ^= gf_multiply(generator[j], factor);
        }
    }
    return remainder;
}

class Bits {
  public:
    // Highest bit first: put(0x4, 4) appends 0, 1, 0, 0. A count of 0 appends nothing, which the
    // padding in codewords relies on.
    void put(uint32_t value, int count) {
        for (int i = count - 1; i >= 0; --i) {
            bits_.push_back(((value >> i) & 1) != 0);
        }
    }
    size_t size() const { return bits_.size(); }
    std::vector<uint8_t> bytes() const {
        // Only whole bytes come out, so the caller has to fill up the last one first.
        std::vector<uint8_t> out(bits_.size() / 8, 0);
        for (size_t i = 0; i < out.size() * 8; ++i) {
            out[i / 8] = static_cast<uint8_t>(out[i / 8] | (bits_[i] ? 0x80 >> (i % 8) : 0));
        }
        return out;
    }

  private:
    std::vector<bool> bits_;
};

// The text must fit the shape, which qr_symbol checks beforehand; otherwise the subtraction for
// the terminator would wrap. A text of 22 bytes in version 2 takes 4 + 8 + 176 = 188 bits, the
// terminator makes it 192 or 24 bytes, ten pad bytes fill it up to 34, and ten check bytes bring
// it to 44.
std::vector<uint8_t> codewords(const std::string& text, const VersionShape& shape) {
    Bits bits;
    const size_t capacity = static_cast<size_t>(shape.data_codewords) * 8;
    bits.put(0x4, 4);  // byte mode
    bits.put(static_cast<uint32_t>(text.size()), 8);
    for (unsigned char c : text) {
        bits.put(c, 8);
    }
    bits.put(0, static_cast<int>(std::min<size_t>(4, capacity - bits.size())));
    bits.put(0, static_cast<int>((8 - bits.size() % 8) % 8));
    std::vector<uint8_t> data = bits.bytes();
    for (uint8_t pad = 0xEC; data.size() < static_cast<size_t>(shape.data_codewords);
         pad = pad == 0xEC ? 0x11 : 0xEC) {
        data.push_back(pad);
    }
    const std::vector<uint8_t> ecc = reed_solomon(data, shape.ecc_codewords);
    data.insert(data.end(), ecc.begin(), ecc.end());
    return data;
}

class Matrix {
  public:
    explicit Matrix(int size)
        : size_(size),
          dark_(static_cast<size_t>(size), std::vector<bool>(static_cast<size_t>(size), false)),
          fixed_(static_cast<size_t>(size), std::vector<bool>(static_cast<size_t>(size), false)) {}

    int size() const { return size_; }
    // Also marks the module as fixed, which keeps place_data away from it; put_data leaves that
    // mark alone. Anything that is not data has to be written with set.
    void set(int row, int column, bool dark) {
        dark_[static_cast<size_t>(row)][static_cast<size_t>(column)] = dark;
        fixed_[static_cast<size_t>(row)][static_cast<size_t>(column)] = true;
    }
    bool fixed(int row, int column) const {
        return fixed_[static_cast<size_t>(row)][static_cast<size_t>(column)];
    }
    void put_data(int row, int column, bool dark) {
        dark_[static_cast<size_t>(row)][static_cast<size_t>(column)] = dark;
    }
    const std::vector<std::vector<bool>>& rows() const { return dark_; }

  private:
    int size_;
    std::vector<std::vector<bool>> dark_;
    std::vector<std::vector<bool>> fixed_;
};

void place_finder(Matrix& m, int top, int left) {
    // Runs one module beyond the 7 by 7 pattern on each side to draw the light separator too. The
    // parts that fall outside the symbol are skipped.
    for (int r = -1; r <= 7; ++r) {
        for (int c = -1; c <= 7; ++c) {
            const int row = top + r;
            const int column = left + c;
            if (row < 0 || column < 0 || row >= m.size() || column >= m.size()) {
                continue;
            }
            const bool ring = r == 0 || r == 6 || c == 0 || c == 6;
            const bool core = r >= 2 && r <= 4 && c >= 2 && c <= 4;
            const bool inside = r >= 0 && r <= 6 && c >= 0 && c <= 6;
            m.set(row, column, inside && (ring || core));
        }
    }
}

void place_function_patterns(Matrix& m, const VersionShape& shape) {
    const int n = m.size();
    for (int i = 0; i < n; ++i) {
        // The timing lines are drawn over the full width and height; the finders placed afterwards
        // overwrite their ends.
        m.set(6, i, i % 2 == 0);
        m.set(i, 6, i % 2 == 0);
    }
    place_finder(m, 0, 0);
    place_finder(m, 0, n - 7);
    place_finder(m, n - 7, 0);
    if (shape.alignment != 0) {
        for (int r = -2; r <= 2; ++r) {
            for (int c = -2; c <= 2; ++c) {
                const bool dark = r == -2 || r == 2 || c == -2 || c == 2 || (r == 0 && c == 0);
                m.set(shape.alignment + r, shape.alignment + c, dark);
            }
        }
    }
    // Reserve the format areas (not the timing modules they cross); their
    // bits come last.
    for (int i = 0; i < 9; ++i) {
        if (i != 6) {
            m.set(8, i, false);
            m.set(i, 8, false);
        }
    }
    // The last step, i = 7, also reserves the module at row n - 8 in column 8, which place_format
    // makes dark.
    for (int i = 0; i < 8; ++i) {
        m.set(8, n - 1 - i, false);
        m.set(n - 1 - i, 8, false);
    }
}

// Upward and downward two-column strips from the bottom right, skipping the
// vertical timing column; mask 0 inverts modules where row + column is even.
void place_data(Matrix& m, const std::vector<uint8_t>& words) {
    const int n = m.size();
    size_t bit = 0;
    const size_t total = words.size() * 8;
    bool upward = true;
    for (int right = n - 1; right >= 1; right -= 2) {
        // Column 6 holds the vertical timing line. Moving on to 5 keeps the strips paired as 5 and
        // 4, 3 and 2, 1 and 0.
        if (right == 6) {
            right = 5;
        }
        for (int step = 0; step < n; ++step) {
            const int row = upward ? n - 1 - step : step;
            for (int c = 0; c < 2; ++c) {
                const int column = right - c;
                if (m.fixed(row, column)) {
                    continue;
                }
                // Versions 2 to 4 have a few modules more than the codewords fill. These count as
                // 0 bits but still get the mask.
                bool dark = false;
                if (bit < total) {
                    dark = ((words[bit / 8] >> (7 - bit % 8)) & 1) != 0;
                    ++bit;
                }
                m.put_data(row, column, dark != ((row + column) % 2 == 0));
            }
        }
        upward = !upward;
    }
}

void place_format(Matrix& m) {
    // Level L (01) and mask 0, with its BCH(15,5) check and the fixed mask.
    uint32_t data = 0x1u << 3;
    uint32_t remainder = data;
    for (int i = 0; i < 10; ++i) {
        // Divides by the generator 0x537, one bit per round. For the data value 8 the remainder is
        // 0x3D6, so the format below is 0x23D6 XOR 0x5412 = 0x77C4.
        remainder = (remainder << 1) ^ (((remainder >> 9) & 1) ? 0x537 : 0);
    }
    const uint32_t format = ((data << 10) | (remainder & 0x3FF)) ^ 0x5412;
    const auto bit = [format](int i) { return ((format >> i) & 1) != 0; };
    const int n = m.size();
    // Around the top-left finder: down column 8, then left along row 8.
    for (int i = 0; i <= 5; ++i) {
        m.set(i, 8, bit(i));
    }
    // Bits 6 to 8 are set one by one because the run has to step over row 6 and column 6, which
    // belong to the timing lines.
    m.set(7, 8, bit(6));
    m.set(8, 8, bit(7));
    m.set(8, 7, bit(8));
    for (int i = 9; i < 15; ++i) {
        m.set(8, 14 - i, bit(i));
    }
    // The copy: along row 8 at the right, then up column 8 at the bottom.
    for (int i = 0; i < 8; ++i) {
        m.set(8, n - 1 - i, bit(i));
    }
    for (int i = 8; i < 15; ++i) {
        m.set(n - 15 + i, 8, bit(i));
    }
    m.set(n - 8, 8, true);  // always dark
}

}  // namespace

// Returns an empty list when even version 4 is too small, that is for more than 78 bytes of text.
std::vector<std::vector<bool>> qr_symbol(const std::string& text) {
    for (size_t v = 0; v < kVersions.size(); ++v) {
        const VersionShape& shape = kVersions[v];
        // Mode and count take two bytes of the data codewords.
        if (text.size() + 2 > static_cast<size_t>(shape.data_codewords)) {
            continue;
        }
        // The index starts at 0 for version 1, so the sides are 21, 25, 29 and 33 modules.
        Matrix m(static_cast<int>(21 + 4 * v));
        place_function_patterns(m, shape);
        place_data(m, codewords(text, shape));
        place_format(m);
        return m.rows();
    }
    return {};
}

std::string qr_symbol_text(const std::string& text) {
    const std::vector<std::vector<bool>> rows = qr_symbol(text);
    if (rows.empty()) {
        return "(the payload is too long for the symbol; use the text above)\n";
    }
    // The light border of four modules that QR readers expect on every side. Version 2 thus prints
    // 25 + 8 = 33 lines.
    constexpr int kQuiet = 4;
    const int size = static_cast<int>(rows.size());
    // Light modules are drawn as blocks and dark ones as blanks, which reads correctly on a dark
    // terminal. Two characters per module make it roughly square.
    const std::string light = "\u2588\u2588";
    std::string out;
    for (int r = -kQuiet; r < size + kQuiet; ++r) {
        for (int c = -kQuiet; c < size + kQuiet; ++c) {
            const bool dark = r >= 0 && c >= 0 && r < size && c < size &&
                              rows[static_cast<size_t>(r)][static_cast<size_t>(c)];
            out += dark ? "  " : light;
        }
        out += "\n";
    }
    return out;
}

}  // namespace peer
