/*
 * The ANSI key parser: terminal input bytes to key combinations. Ordinary
 * bytes pass through as keys; the escape sequences of arrows, Home and End,
 * with or without one modifier, become special keys. A lone ESC is told
 * from the start of a sequence by a time-out: the shell feeds the parser's
 * time-out entry when the input has gone quiet for 10 ms.
 */
#pragma once

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum : uint8_t {
    CliKeyUnrecognized = 0,
    CliKeySOH = 0x01,
    CliKeyETX = 0x03,
    CliKeyEOT = 0x04,
    CliKeyBell = 0x07,
    CliKeyBackspace = 0x08,
    CliKeyTab = 0x09,
    CliKeyLF = 0x0A,
    CliKeyFF = 0x0C,
    CliKeyCR = 0x0D,
    CliKeyETB = 0x17,
    CliKeyEsc = 0x1B,
    CliKeyUS = 0x1F,
    CliKeySpace = 0x20,
    CliKeyDEL = 0x7F,
    CliKeySpecial = 0x80,
    CliKeyLeft = 0x81,
    CliKeyRight = 0x82,
    CliKeyUp = 0x83,
    CliKeyDown = 0x84,
    CliKeyHome = 0x85,
    CliKeyEnd = 0x86,
} CliKey;

typedef enum : uint8_t {
    CliModKeyNo = 0,
    CliModKeyAlt = 2,
    CliModKeyCtrl = 4,
    CliModKeyMeta = 8,
} CliModKey;

typedef struct {
    CliModKey modifiers;
    CliKey key; /* printable characters are their own byte values */
} CliKeyCombo;

typedef struct {
    bool is_done; /* when false the combination is {0, 0} */
    CliKeyCombo result;
} CliAnsiParserResult;

typedef enum : uint8_t {
    CliAnsiParserStateInitial = 0,
    CliAnsiParserStateEscape = 1,                           /* after ESC */
    CliAnsiParserStateEscapeBrace = 2,                      /* after ESC "[" */
    CliAnsiParserStateEscapeBraceOne = 3,                   /* after ESC "[1" */
    CliAnsiParserStateEscapeBraceOneSemicolon = 4,          /* after ESC "[1;" */
    CliAnsiParserStateEscapeBraceOneSemicolonModifiers = 5, /* after the modifier digit */
} CliAnsiParserState;

typedef struct {
    CliAnsiParserState state;
    CliModKey modifiers; /* read from a sequence */
} CliAnsiParser;

CliAnsiParser* cli_ansi_parser_alloc(void);
void cli_ansi_parser_free(CliAnsiParser* parser);
CliAnsiParserResult cli_ansi_parser_feed(CliAnsiParser* parser, char c);
/* The input went quiet: a pending lone ESC becomes the Esc key; a partial sequence is dropped. */
CliAnsiParserResult cli_ansi_parser_feed_timeout(CliAnsiParser* parser);
/* The final letter of a sequence: A Up, B Down, C Right, D Left, F End, H Home. */
CliKey cli_ansi_key_from_mnemonic(char c);

#ifdef __cplusplus
}
#endif
