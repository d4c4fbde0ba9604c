/*
 * Turns terminal input into key combinations one byte at a time, with a state machine whose whole
 * memory is the caller's parser object. Each byte either moves the state along an escape sequence
 * and yields a not-done result, or completes a key and returns the state to Initial. A lone ESC
 * cannot be told from the start of a sequence by its byte, so the caller must also report when the
 * input goes quiet. The parser has no lock of its own.
 */
#include "cli/cli_ansi_parser.h"

#include <stdlib.h>

#include "qoro/core/qoro_check.h"

namespace {

constexpr char kEsc = 0x1B;

constexpr CliAnsiParserResult kNotDone = {false, {CliModKeyNo, CliKeyUnrecognized}};

CliAnsiParserResult done(CliModKey modifiers, CliKey key) {
    return {true, {modifiers, key}};
}

// The state goes back to Initial with every completed key, recognised or not, so a bad sequence
// cannot affect the bytes after it.
CliAnsiParserResult finish(CliAnsiParser* parser, CliModKey modifiers, CliKey key) {
    parser->state = CliAnsiParserStateInitial;
    return done(modifiers, key);
}

CliAnsiParserResult advance(CliAnsiParser* parser, CliAnsiParserState state) {
    parser->state = state;
    return kNotDone;
}

}  // namespace

extern "C" {

CliAnsiParser* cli_ansi_parser_alloc(void) {
    return static_cast<CliAnsiParser*>(malloc(sizeof(CliAnsiParser)));
}

void cli_ansi_parser_free(CliAnsiParser* parser) {
    qoro_check(parser != nullptr);
    free(parser);
}

CliKey cli_ansi_key_from_mnemonic(char c) {
    switch (c) {
        case 'A':
            return CliKeyUp;
        case 'B':
            return CliKeyDown;
        case 'C':
            return CliKeyRight;
        case 'D':
            return CliKeyLeft;
        case 'F':
            return CliKeyEnd;
        case 'H':
            return CliKeyHome;
        default:
            return CliKeyUnrecognized;
    }
}

CliAnsiParserResult cli_ansi_parser_feed(CliAnsiParser* parser, char c) {
    qoro_check(parser != nullptr);
    const auto key = static_cast<CliKey>(static_cast<uint8_t>(c));
    switch (parser->state) {
        case CliAnsiParserStateInitial:
            if (c == kEsc) {
                return advance(parser, CliAnsiParserStateEscape);
            }
            return done(CliModKeyNo, key);
        case CliAnsiParserStateEscape:
            // The second ESC completes the Esc key and is used up: it does not start a new
            // sequence.
            if (c == kEsc) {
                return finish(parser, CliModKeyNo, CliKeyEsc);
            }
            if (c == '[') {
                return advance(parser, CliAnsiParserStateEscapeBrace);
            }
            return finish(parser, CliModKeyAlt, key);
        case CliAnsiParserStateEscapeBrace:
            if (c == '1') {
                return advance(parser, CliAnsiParserStateEscapeBraceOne);
            }
            // Any byte other than '1' ends the sequence here, so ESC [ Z gives one unrecognised
            // key and the Z is not passed on as a letter.
            return finish(parser, CliModKeyNo, cli_ansi_key_from_mnemonic(c));
        case CliAnsiParserStateEscapeBraceOne:
            if (c == ';') {
                return advance(parser, CliAnsiParserStateEscapeBraceOneSemicolon);
            }
            return finish(parser, CliModKeyNo, CliKeyUnrecognized);
        case CliAnsiParserStateEscapeBraceOneSemicolon:
            // The terminal sends 1 + the modifier bits; only one digit is read.
            parser->modifiers = static_cast<CliModKey>(static_cast<uint8_t>(c - '0') & ~1u);
            // The modifier is kept in the parser until the final letter arrives. For ESC [1;5C the
            // digit 5 loses bit 0 and becomes 4, Ctrl, and the C then gives Ctrl with Right.
            return advance(parser, CliAnsiParserStateEscapeBraceOneSemicolonModifiers);
        case CliAnsiParserStateEscapeBraceOneSemicolonModifiers:
            return finish(parser, parser->modifiers, cli_ansi_key_from_mnemonic(c));
    }
    // Every case above returns, so this is reached only when the state holds a value outside the
    // enum.
    qoro_crash();
}

CliAnsiParserResult cli_ansi_parser_feed_timeout(CliAnsiParser* parser) {
    qoro_check(parser != nullptr);
    // Read before the reset, which would otherwise erase the difference between a lone ESC and a
    // longer partial sequence.
    const bool lone_escape = parser->state == CliAnsiParserStateEscape;
    parser->state = CliAnsiParserStateInitial;
    return lone_escape ? done(CliModKeyNo, CliKeyEsc) : kNotDone;
}

}  // extern "C"
