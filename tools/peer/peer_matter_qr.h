// The QR symbol of a pairing payload, for a person to scan off the
// terminal: byte mode, error correction level L, versions 1 to 4 (up to 78
// characters; an "MT:" payload without extra data has 22), mask 0.
#pragma once

#include <string>
#include <vector>

namespace peer {

// Rows of modules, true for dark; empty when the text does not fit.
std::vector<std::vector<bool>> qr_symbol(const std::string& text);
// The symbol as text lines, two characters per module, light modules as
// full blocks and a quiet zone of four, so that it scans on a dark
// terminal; a note line when the text does not fit.
std::string qr_symbol_text(const std::string& text);

}  // namespace peer
