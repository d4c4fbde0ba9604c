// QoroString on the (host-backed) firmware heap and the firmware's formatter.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdint>
#include <string>
#include <vector>

#include "containers/containers_core.h"
#include "qoro/core/qoro_string.h"
#include "qoro/core/qoro_string_i.h"

using ::testing::ElementsAre;

namespace {

// What both searches return for no match. Zero cannot serve, since it is a valid position.
constexpr size_t kNotFound = SIZE_MAX;

// Strings from make() belong to the fixture and are freed in TearDown, even when an ASSERT leaves
// the test early. A string that the test frees itself, or hands to a call that frees it, must come
// from the alloc functions instead, or it would be freed twice.
class QoroStringTest : public ::testing::Test {
  protected:
    void TearDown() override {
        for (QoroString* string : strings_) {
            qoro_string_free(string);
        }
    }
    // A string freed when the test ends.
    QoroString* make(const char* text = "") {
        strings_.push_back(qoro_string_alloc_set_str(text));
        return strings_.back();
    }
    // Copies up to the first terminator, so a wrong stored size does not show here; tests that
    // care compare qoro_string_size as well.
    static std::string text(const QoroString* string) { return qoro_string_get_cstr(string); }
    static bool on_heap(const QoroString* string) {
        return string->storage.heap_buffer() != nullptr;
    }
    static size_t capacity(const QoroString* string) { return string->storage.capacity(); }

  private:
    std::vector<QoroString*> strings_;
};

// Turns variable arguments into the va_list that qoro_string_alloc_vprintf takes. The caller owns
// the result and must free it.
QoroString* alloc_printf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    QoroString* string = qoro_string_alloc_vprintf(format, args);
    va_end(args);
    return string;
}

// Capacity counts the terminator: the 7 inline bytes hold six characters and a zero, so the
// seventh character needs 8 bytes and forces the move to the heap.
TEST_F(QoroStringTest, SixCharactersStayInlineAndTheSeventhMovesToTheHeap) {
    QoroString* string = qoro_string_alloc();
    EXPECT_TRUE(qoro_string_empty(string));
    EXPECT_FALSE(on_heap(string));
    EXPECT_EQ(capacity(string), 7u);
    EXPECT_STREQ(qoro_string_get_cstr(string), "");

    qoro_string_set_str(string, "abcdef");
    EXPECT_FALSE(on_heap(string));
    EXPECT_EQ(qoro_string_size(string), 6u);
    // The text lives in the handle itself.
    EXPECT_EQ(static_cast<const void*>(qoro_string_get_cstr(string)),
              static_cast<const void*>(string));

    qoro_string_push_back(string, 'g');
    EXPECT_TRUE(on_heap(string));
    EXPECT_EQ(capacity(string), 12u);  // need 8 + 4
    EXPECT_EQ(text(string), "abcdefg");
    EXPECT_EQ(qoro_string_get_cstr(string), string->storage.heap_buffer());
    qoro_string_free(string);
}

// A growth takes the bytes needed plus half of them, rounded down. From 12 bytes, the twelfth
// character needs 13 with its terminator and gives 13 + 6 = 19; the next steps are 20 + 10 = 30,
// 31 + 15 = 46, 47 + 23 = 70 and 71 + 35 = 106. The last one holds the 101 bytes that a hundred
// characters need.
TEST_F(QoroStringTest, CapacityGrowsByHalfAgainAndKeepsTheText) {
    QoroString* string = make();
    std::string expected;
    std::vector<size_t> capacities = {capacity(string)};
    for (int i = 0; i < 100; i++) {
        const char c = static_cast<char>('a' + i % 26);
        qoro_string_push_back(string, c);
        expected += c;
        // Recorded on a change, so the list holds one entry per growth after the inline 7.
        if (capacity(string) != capacities.back()) {
            capacities.push_back(capacity(string));
        }
        ASSERT_EQ(text(string), expected);
    }
    EXPECT_THAT(capacities, ElementsAre(7u, 12u, 19u, 30u, 46u, 70u, 106u));
}

// The same rule applies to a whole text at once: 11 characters need 12 bytes and get 12 + 6 = 18,
// and 20 characters need 21 and get 21 + 10 = 31. There are no intermediate steps as with single
// characters.
TEST_F(QoroStringTest, SettingLongTextSizesForItsNeed) {
    const struct {
        size_t length;
        bool heap;
        size_t capacity;
    } cases[] = {{0, false, 7}, {6, false, 7}, {7, true, 12}, {11, true, 18}, {20, true, 31}};
    for (const auto& c : cases) {
        QoroString* string = make(std::string(c.length, 'x').c_str());
        EXPECT_EQ(on_heap(string), c.heap) << c.length;
        EXPECT_EQ(capacity(string), c.capacity) << c.length;
        EXPECT_EQ(qoro_string_size(string), c.length);
    }
}

TEST_F(QoroStringTest, HeapBufferNeverShrinksUntilReset) {
    QoroString* string = make("a text that lives on the heap");
    const size_t grown = capacity(string);
    qoro_string_left(string, 2);
    // Two characters would fit inline, but the string stays on the heap, so a string that is
    // refilled often does not allocate again for each text.
    qoro_string_set_str(string, "ab");
    EXPECT_TRUE(on_heap(string));
    EXPECT_EQ(capacity(string), grown);
    EXPECT_EQ(text(string), "ab");

    // Reset, unlike setting a short text, gives up the heap buffer and returns to the 7 inline
    // bytes.
    qoro_string_reset(string);
    EXPECT_FALSE(on_heap(string));
    EXPECT_EQ(capacity(string), 7u);
    EXPECT_TRUE(qoro_string_empty(string));
    qoro_string_cat_str(string, "again");
    EXPECT_FALSE(on_heap(string));
    EXPECT_EQ(text(string), "again");
}

// The start position is where a match may begin: "lo" begins at 3 in "hello", so a search from 4
// misses it. An empty needle matches at the start position itself, even when that equals the size,
// as with 5 in "hello".
TEST_F(QoroStringTest, SearchStr) {
    const struct {
        const char* haystack;
        const char* needle;
        size_t start;
        size_t found;
    } cases[] = {
        {"hello world", "o", 0, 4},
        {"hello world", "o", 5, 7},
        {"hello world", "world", 0, 6},
        {"hello world", "xyz", 0, kNotFound},
        {"hello world", "hello", 1, kNotFound},
        {"hello", "", 3, 3},
        {"hello", "", 5, 5},
        {"hello", "lo", 4, kNotFound},
        {"", "", 0, 0},
        {"", "a", 0, kNotFound},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(qoro_string_search_str(make(c.haystack), c.needle, c.start), c.found)
            << c.haystack << " / " << c.needle << " from " << c.start;
    }
}

// The terminator is not part of the text, so searching for it finds nothing. A start of 11, equal
// to the size, is allowed and finds nothing either.
TEST_F(QoroStringTest, SearchChar) {
    QoroString* string = make("hello world");
    const struct {
        char c;
        size_t start;
        size_t found;
    } cases[] = {{'h', 0, 0},   {'o', 0, 4},          {'o', 5, 7},         {'o', 8, kNotFound},
                 {'d', 10, 10}, {'d', 11, kNotFound}, {'z', 0, kNotFound}, {'\0', 0, kNotFound}};
    for (const auto& c : cases) {
        EXPECT_EQ(qoro_string_search_char(string, c.c, c.start), c.found)
            << c.c << " from " << c.start;
    }
}

// Left keeps the first characters up to the index, while right drops them and keeps the rest:
// right with 2 turns "hello" into "llo", not into its last two characters. Positions and sizes
// past the end are cut to the text, so mid from 3 for 100 gives "lo" and mid from 10 gives an
// empty string.
TEST_F(QoroStringTest, LeftRightAndMid) {
    enum Op { kLeft, kRight, kMid };
    const struct {
        Op op;
        size_t index;
        size_t size;
        const char* result;
    } cases[] = {
        {kLeft, 100, 0, "hello"}, {kLeft, 5, 0, "hello"},  {kLeft, 2, 0, "he"},
        {kLeft, 0, 0, ""},        {kRight, 100, 0, ""},    {kRight, 5, 0, ""},
        {kRight, 2, 0, "llo"},    {kRight, 0, 0, "hello"}, {kMid, 1, 3, "ell"},
        {kMid, 3, 100, "lo"},     {kMid, 10, 2, ""},       {kMid, 0, 0, ""},
    };
    for (const auto& c : cases) {
        QoroString* string = make("hello");
        switch (c.op) {
            case kLeft:
                qoro_string_left(string, c.index);
                break;
            case kRight:
                qoro_string_right(string, c.index);
                break;
            case kMid:
                qoro_string_mid(string, c.index, c.size);
                break;
        }
        EXPECT_EQ(text(string), c.result) << c.op << " " << c.index << " " << c.size;
        // Compared separately because the text ends at the terminator and would look right with a
        // stale size.
        EXPECT_EQ(qoro_string_size(string), std::string(c.result).size());
    }
    // The same on heap storage.
    QoroString* long_text = make("0123456789abcdef");
    qoro_string_mid(long_text, 10, 3);
    EXPECT_EQ(text(long_text), "abc");
}

// The second argument is a set of characters in no particular order, removed from both ends until
// one outside the set appears. Characters inside the text stay, a text made of the set alone
// becomes empty, and an empty set removes nothing.
TEST_F(QoroStringTest, Trim) {
    const char* const whitespace = " \r\n\t";
    const struct {
        const char* input;
        const char* set;
        const char* result;
    } cases[] = {
        {"\t ab c \r\n", whitespace, "ab c"},
        {"ab c", whitespace, "ab c"},
        {" \r\n\t ", whitespace, ""},
        {"", whitespace, ""},
        {"  x  ", "", "  x  "},
        {"--==key==--", "-=", "key"},
        {"\r\n   a line that is long enough for the heap   \r\n", whitespace,
         "a line that is long enough for the heap"},
    };
    for (const auto& c : cases) {
        QoroString* string = make(c.input);
        qoro_string_trim(string, c.set);
        EXPECT_EQ(text(string), c.result) << c.input;
    }
}

// The source has 16 characters, so offset 16 is the last valid one and yields an empty string,
// while a length of 100 from offset 8 is cut to the 8 that remain. The destination is reused, so
// each case also has to replace the previous result.
TEST_F(QoroStringTest, SetNTakesAtMostTheRestOfTheSource) {
    QoroString* source = make("command argument");
    QoroString* string = make("old");
    const struct {
        size_t offset;
        size_t length;
        const char* result;
    } cases[] = {{0, 7, "command"},
                 {8, 100, "argument"},
                 {16, 5, ""},
                 {3, 0, ""},
                 {0, 16, "command argument"}};
    for (const auto& c : cases) {
        qoro_string_set_n(string, source, c.offset, c.length);
        EXPECT_EQ(text(string), c.result) << c.offset << "+" << c.length;
    }
    // From itself.
    qoro_string_set_n(source, source, 8, 3);
    EXPECT_EQ(text(source), "arg");
}

TEST_F(QoroStringTest, SetAndCatCopyTheText) {
    QoroString* a = make("left");
    QoroString* b = make("-right");
    qoro_string_cat(a, b);
    EXPECT_EQ(text(a), "left-right");
    // A later change of the appended string must not show in the one it was appended to.
    qoro_string_set_str(b, "changed");
    EXPECT_EQ(text(a), "left-right");

    QoroString* copy = qoro_string_alloc_set(a);
    EXPECT_EQ(text(copy), "left-right");
    // Ten characters do not fit inline, so different addresses mean that the two strings do not
    // share a buffer.
    EXPECT_NE(qoro_string_get_cstr(copy), qoro_string_get_cstr(a));
    qoro_string_free(copy);

    qoro_string_set(b, a);
    EXPECT_TRUE(qoro_string_equal(a, b));
    // Setting a string to itself must not clear the text before it is read.
    qoro_string_set(b, b);
    EXPECT_EQ(text(b), "left-right");
}

// The source lies in the buffer that the call may have to replace, so a plain pointer to it would
// dangle after a growth. Four and four characters need 9 bytes and leave the inline storage.
TEST_F(QoroStringTest, CatOfItselfSurvivesGrowth) {
    QoroString* string = make("abcd");
    qoro_string_cat(string, string);  // grows from inline to the heap
    EXPECT_EQ(text(string), "abcdabcd");
    qoro_string_cat(string, string);  // grows on the heap
    EXPECT_EQ(text(string), "abcdabcdabcdabcd");
    // The source is the tail of the string, and its terminator is the very byte where the first
    // copied character goes. A copy that ran until a zero would lose its end.
    qoro_string_cat_str(string, qoro_string_get_cstr(string) + 12);
    EXPECT_EQ(text(string), "abcdabcdabcdabcdabcd");
}

// A count of zero inserts, a position equal to the size appends, and an empty replacement deletes.
// The last case removes the seven characters "rather ".
TEST_F(QoroStringTest, ReplaceAt) {
    const struct {
        const char* input;
        size_t position;
        size_t count;
        const char* replacement;
        const char* result;
    } cases[] = {
        {"hello world", 6, 5, "there", "hello there"},
        {"hello", 0, 0, "say ", "say hello"},
        {"hello", 5, 0, "!", "hello!"},
        {"hello world", 5, 6, "", "hello"},
        {"abc", 1, 1, "-long middle part-", "a-long middle part-c"},
        {"a rather long text", 2, 7, "", "a long text"},
    };
    for (const auto& c : cases) {
        QoroString* string = make(c.input);
        qoro_string_replace_at(string, c.position, c.count, c.replacement);
        EXPECT_EQ(text(string), c.result) << c.input;
    }
    // The replacement taken from the string itself.
    QoroString* string = make("abc");
    // Replacing "a" by the whole text gives "abc" followed by "bc". The five characters still fit
    // inline, so the tail moves within the same bytes that the replacement is read from.
    qoro_string_replace_at(string, 0, 1, qoro_string_get_cstr(string));
    EXPECT_EQ(text(string), "abcbc");
}

// Characters compare as unsigned bytes: "\xff" sorts after "a", although it would be negative as a
// signed char. When one text is the beginning of the other, the shorter one sorts first.
TEST_F(QoroStringTest, CompareEqualAndPrefix) {
    const struct {
        const char* a;
        const char* b;
        int sign;
    } cases[] = {{"abc", "abc", 0}, {"abc", "abd", -1},
                 {"abd", "abc", 1}, {"ab", "abc", -1},
                 {"abc", "ab", 1},  {"", "", 0},
                 {"\xff", "a", 1},  {"a long text on the heap", "a long text on the heap", 0}};
    for (const auto& c : cases) {
        QoroString* a = make(c.a);
        QoroString* b = make(c.b);
        // Reduces a result to -1, 0 or 1, so the test depends on its sign and not on its size.
        const auto sign = [](int value) { return (value > 0) - (value < 0); };
        EXPECT_EQ(sign(qoro_string_cmp(a, b)), c.sign) << c.a << " vs " << c.b;
        EXPECT_EQ(sign(qoro_string_cmp_str(a, c.b)), c.sign) << c.a << " vs " << c.b;
        EXPECT_EQ(qoro_string_equal(a, b), c.sign == 0);
        EXPECT_EQ(qoro_string_equal_str(a, c.b), c.sign == 0);
    }

    QoroString* string = make("device_info");
    EXPECT_TRUE(qoro_string_start_with(string, make("")));
    EXPECT_TRUE(qoro_string_start_with(string, make("dev")));
    EXPECT_TRUE(qoro_string_start_with(string, make("device_info")));
    EXPECT_FALSE(qoro_string_start_with(string, make("device_info2")));
    EXPECT_FALSE(qoro_string_start_with(string, make("info")));
}

// Fifty characters need 51 bytes, and 51 + 25 = 76. Growing in several steps on the way would
// leave another capacity.
TEST_F(QoroStringTest, PrintfGrowsOnceToTheReportedLength) {
    QoroString* string = make();
    const std::string fifty(50, '#');
    EXPECT_EQ(qoro_string_printf(string, "%s", fifty.c_str()), 50);
    EXPECT_EQ(text(string), fifty);
    EXPECT_EQ(capacity(string), 76u);  // one growth to need 51

    // A shorter text replaces it within the same buffer.
    const char* buffer = string->storage.heap_buffer();
    EXPECT_EQ(qoro_string_printf(string, "%d-%s", 42, "x"), 4);
    EXPECT_EQ(text(string), "42-x");
    // An unchanged address shows that the shorter result caused no new allocation.
    EXPECT_EQ(string->storage.heap_buffer(), buffer);
}

TEST_F(QoroStringTest, PrintfAtTheInlineBoundary) {
    const struct {
        const char* value;
        bool heap;
        size_t capacity;
    } cases[] = {{"", false, 7}, {"abcdef", false, 7}, {"abcdefg", true, 12}};
    for (const auto& c : cases) {
        // Starts with old text so that the empty result proves it was replaced.
        QoroString* string = make("zzz");
        EXPECT_EQ(qoro_string_printf(string, "%s", c.value), static_cast<int>(strlen(c.value)));
        EXPECT_EQ(text(string), c.value);
        EXPECT_EQ(on_heap(string), c.heap) << c.value;
        EXPECT_EQ(capacity(string), c.capacity) << c.value;
    }
}

// The return value is the number of characters added, not the new size: ".mac=deadbeef" counts 13
// although the string then holds 20.
TEST_F(QoroStringTest, CatPrintfAppendsAndReturnsItsCount) {
    QoroString* string = make("sl");
    EXPECT_EQ(qoro_string_cat_printf(string, ".%s", "wifi"), 5);
    EXPECT_EQ(qoro_string_cat_printf(string, ".%s=%08lx", "mac", 0xDEADBEEFul), 13);
    EXPECT_EQ(text(string), "sl.wifi.mac=deadbeef");
    EXPECT_EQ(qoro_string_cat_printf(string, "%s", ""), 0);
    EXPECT_EQ(text(string), "sl.wifi.mac=deadbeef");
}

TEST_F(QoroStringTest, AllocVariants) {
    QoroString* formatted = alloc_printf("%u items in %s", 12u, "a queue that is long");
    EXPECT_EQ(text(formatted), "12 items in a queue that is long");
    QoroString* copy = qoro_string_alloc_set(formatted);
    EXPECT_TRUE(qoro_string_equal(copy, formatted));
    QoroString* inline_copy = qoro_string_alloc_set_str("short");
    EXPECT_FALSE(on_heap(inline_copy));
    for (QoroString* string : {formatted, copy, inline_copy}) {
        qoro_string_free(string);
    }
}

// The sources come straight from the alloc function, since the move frees them and the fixture
// must not do so again. The buffer address is noted first, because the source cannot be read
// afterwards; finding it in the destination shows that the text was not copied.
TEST_F(QoroStringTest, MoveHandsOverTheStorage) {
    QoroString* destination = make("a destination text on the heap");
    QoroString* source = qoro_string_alloc_set_str("a source text on the heap as well");
    const char* buffer = source->storage.heap_buffer();
    qoro_string_move(destination, source);  // frees the source handle
    EXPECT_EQ(destination->storage.heap_buffer(), buffer);
    EXPECT_EQ(text(destination), "a source text on the heap as well");

    QoroString* short_source = qoro_string_alloc_set_str("tiny");
    // An inline text lives in the source handle, so here its bytes must be carried over before the
    // handle goes. The destination ends up inline again.
    qoro_string_move(destination, short_source);
    EXPECT_FALSE(on_heap(destination));
    EXPECT_EQ(text(destination), "tiny");
}

TEST_F(QoroStringTest, CharactersAndSize) {
    QoroString* string = make("ab");
    qoro_string_push_back(string, 'c');
    EXPECT_EQ(qoro_string_size(string), 3u);
    EXPECT_FALSE(qoro_string_empty(string));
    EXPECT_EQ(qoro_string_get_char(string, 0), 'a');
    EXPECT_EQ(qoro_string_get_char(string, 2), 'c');
}

TEST_F(QoroStringTest, HashDependsOnTheTextOnly) {
    QoroString* short_text = make("foobar");
    QoroString* long_text = make("a text long enough to need the heap");
    // Keeps the heap buffer and its larger capacity, so the two strings differ in everything but
    // their text.
    qoro_string_set_str(long_text, "foobar");  // same text, heap storage
    EXPECT_EQ(qoro_string_hash(short_text), qoro_string_hash(long_text));
    // The fixed value catches a change of the hash function itself, which would alter both sides
    // of the neighbouring comparisons alike.
    EXPECT_EQ(qoro_string_hash(short_text), 0xBF9CF968u);
    EXPECT_EQ(qoro_string_hash(short_text), containers_hash_bytes("foobar", 6));
    EXPECT_NE(qoro_string_hash(make("foobaR")), qoro_string_hash(short_text));
}

}  // namespace
