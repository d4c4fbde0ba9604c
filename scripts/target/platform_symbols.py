#!/usr/bin/env python3
"""Lists the platform's calls and variables: every function and object with
external linkage that the stand-ins' public headers declare, as the chip
build sees them (preprocessed with the target compiler).

    platform_symbols.py --compiler CXX --out FILE [--flag F]... DIR...

Inline definitions, types and macros are not symbols and are left out.
Declarations with C++ linkage (functions, and the members of classes that
are not defined in place) are listed by their qualified name, as c++filt
shows it before the parameter list. The
board's own calls (sim_*) are host functions, never the platform's, even
where a stand-in's header declares one for the host build.
"""
import argparse
import os
import re
import subprocess
import sys

TOKEN = re.compile(r'"(?:\\.|[^"\\])*"|\'(?:\\.|[^\'\\])*\'|[A-Za-z_]\w*|::|\S')
KEYWORDS = {
    "void", "char", "short", "int", "long", "float", "double", "signed", "unsigned", "bool",
    "const", "volatile", "struct", "union", "enum", "class", "extern", "static", "inline",
    "typedef", "using", "template", "typename", "operator", "return", "sizeof", "decltype",
    "static_assert", "_Static_assert", "constexpr", "consteval", "constinit", "noexcept",
    "throw", "restrict", "__restrict", "__restrict__", "register", "auto", "alignas",
    "__extension__", "__inline", "__inline__", "virtual", "friend", "explicit",
}
SKIP_STATEMENT = {"typedef", "using", "template", "static_assert", "_Static_assert", "static",
                  "inline", "__inline", "__inline__", "constexpr", "consteval", "friend"}


def preprocess(compiler, flags, header):
    command = [compiler, "-E", "-x", "c++", "-std=c++20", *flags, header]
    result = subprocess.run(command, capture_output=True, text=True)
    if result.returncode != 0:
        sys.exit(f"platform_symbols: cannot preprocess {header}:\n{result.stderr}")
    return result.stdout


def platform_text(output, roots):
    """The preprocessed lines that come from the platform's own headers."""
    keep = False
    lines = []
    for line in output.splitlines():
        marker = re.match(r'#\s*\d+\s+"([^"]+)"', line)
        if marker:
            path = os.path.realpath(marker.group(1))
            keep = any(path.startswith(root + os.sep) for root in roots)
            continue
        if keep and not line.startswith("#"):
            lines.append(line)
    return "\n".join(lines)


def strip_attributes(tokens):
    out = []
    i = 0
    while i < len(tokens):
        if tokens[i] in ("__attribute__", "__asm__", "__asm", "asm", "__declspec", "alignas",
                         "noexcept", "__THROW") and i + 1 < len(tokens) and tokens[i + 1] == "(":
            depth = 0
            i += 1
            while i < len(tokens):
                depth += tokens[i] == "("
                depth -= tokens[i] == ")"
                i += 1
                if depth == 0:
                    break
            continue
        if tokens[i] in ("noexcept", "__THROW"):
            i += 1
            continue
        out.append(tokens[i])
        i += 1
    return out


IDENTIFIER = re.compile(r"[A-Za-z_]\w*$")


def after_parameters(tokens, open_at):
    """The tokens after the parenthesis that closes the one at open_at."""
    depth = 0
    for i in range(open_at, len(tokens)):
        depth += tokens[i] == "("
        depth -= tokens[i] == ")"
        if depth == 0:
            return tokens[i + 1:]
    return []


def declared_name(tokens, in_class=False):
    """The symbol a declaration declares, or None. At namespace scope: a
    function, or an extern variable. In a class: a member function that is
    not defined in place, or a static data member."""
    tokens = strip_attributes(tokens)
    while in_class and tokens and tokens[0] in ("static", "virtual", "explicit"):
        tokens = tokens[1:]
    if not tokens or tokens[0] in SKIP_STATEMENT or any(t in SKIP_STATEMENT for t in tokens[:4]):
        return None
    depth = 0
    for i, token in enumerate(tokens):
        if token == "(" and depth == 0:
            name = tokens[i - 1] if i > 0 else ""
            if not IDENTIFIER.match(name) or name in KEYWORDS:
                return None  # a function pointer or an expression
            # After the parameter list (a default argument's "= 0" is inside it).
            rest = after_parameters(tokens, i)
            if "=" in rest and rest[rest.index("=") + 1:rest.index("=") + 2] in (["0"], ["default"], ["delete"]):
                return None  # pure, defaulted or deleted: no symbol
            return ("~" + name) if i > 1 and tokens[i - 2] == "~" else name
        if token in "([":
            depth += 1
        elif token in ")]":
            depth -= 1
        elif token == "=" and depth == 0:
            break
    if tokens[0] != "extern" and not in_class:
        return None  # a definition of a variable in a header is not the platform's call
    cut = next((i for i, t in enumerate(tokens) if t in ("[", "=")), len(tokens))
    names = [t for t in tokens[:cut] if IDENTIFIER.match(t) and t not in KEYWORDS]
    return names[-1] if names else None


def class_name(statement):
    """The name of the class or struct a statement opens, '' for an
    anonymous one, None when the body is not a class's."""
    if "enum" in statement or "(" in statement or "=" in statement:
        return None
    kinds = [i for i, t in enumerate(statement) if t in ("class", "struct", "union")]
    if not kinds:
        return None
    after = statement[kinds[-1] + 1:]
    return after[0] if after and IDENTIFIER.match(after[0]) and after[0] not in KEYWORDS else ""


def declarations(text):
    """Walks the tokens, keeping extern "C" blocks, namespaces and classes
    open and skipping every other body (functions, enums, initialisers)."""
    tokens = TOKEN.findall(text)
    symbols = set()
    polymorphic = set()
    scopes = []  # (kind, name, statement around it): "c" extern "C", "ns", "class"
    statement = []
    i = 0
    while i < len(tokens):
        token = tokens[i]
        if token == "extern" and i + 2 < len(tokens) and tokens[i + 1] == '"C"' and tokens[i + 2] == "{":
            scopes.append(("c", None, statement))
            statement = []
            i += 3
            continue
        if token == "namespace" and not statement:
            j = i + 1
            name = []
            while j < len(tokens) and tokens[j] != "{" and tokens[j] != ";":
                name.append(tokens[j])
                j += 1
            if j < len(tokens) and tokens[j] == "{":
                scopes.append(("ns", "".join(name), statement))
                i = j + 1
                continue
        if token in ("public", "private", "protected") and i + 1 < len(tokens) and tokens[i + 1] == ":":
            i += 2
            continue
        if token == "}" and not statement:
            if scopes:
                owners = [n for k, n, _ in scopes if k in ("ns", "class")]
                kind, _, statement = scopes.pop()
                if kind == "class" and all(owners) and "::".join(owners) in polymorphic:
                    symbols.add("vtable for " + "::".join(owners))  # emitted with its key function
                if kind != "class":
                    statement = []
            i += 1
            continue
        if token == "{":
            name = class_name(statement)
            if name is not None:
                scopes.append(("class", name, statement))
                statement = []
                i += 1
                continue
            depth = 0
            is_function = ")" in statement
            while i < len(tokens):
                depth += tokens[i] == "{"
                depth -= tokens[i] == "}"
                i += 1
                if depth == 0:
                    break
            if is_function:
                statement = []  # an inline definition
            continue
        if token == ";":
            in_class = bool(scopes) and scopes[-1][0] == "class"
            c_linkage = (statement[:2] == ["extern", '"C"']) or any(k == "c" for k, _, _ in scopes)
            if statement[:2] == ["extern", '"C"']:
                statement = ["extern"] + statement[2:]
            if in_class and "virtual" in statement:
                polymorphic.add("::".join(n for k, n, _ in scopes if k in ("ns", "class")))
            if in_class and "static" not in statement and "(" not in statement:
                name = None  # a data member of each object: no symbol
            else:
                name = declared_name(statement, in_class)
            owners = [n for k, n, _ in scopes if k in ("ns", "class")]
            if name and all(owners if in_class else [True]):
                if c_linkage and not in_class:
                    symbols.add(name)
                else:
                    symbols.add("::".join([n for n in owners if n] + [name]))
            statement = []
            i += 1
            continue
        statement.append(token)
        i += 1
    return symbols


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--compiler", required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("--flag", action="append", default=[])
    parser.add_argument("dirs", nargs="+")
    args = parser.parse_args()
    roots = [os.path.realpath(d) for d in args.dirs]
    flags = args.flag + [f"-I{d}" for d in args.dirs]
    symbols = set()
    for root in roots:
        for folder, _, files in sorted(os.walk(root)):
            for name in sorted(files):
                if name.endswith((".h", ".hpp")):
                    text = platform_text(preprocess(args.compiler, flags, os.path.join(folder, name)), roots)
                    symbols |= declarations(text)
    symbols = {s for s in symbols if not s.startswith("sim_")}
    with open(args.out, "w") as out:
        out.write("".join(f"{s}\n" for s in sorted(symbols)))


if __name__ == "__main__":
    main()
