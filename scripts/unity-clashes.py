#!/usr/bin/env python3
"""Lists the sources of one library that should compile alone in its unity build.

    scripts/unity-clashes.py SOURCE...     (in the library's order, e.g. HalvexEngine/audio/*.cpp)

A unity batch is one translation unit, so a file-local name (a helper in an anonymous namespace, a
constant, a type alias, a macro) met again in a later source of the batch is a redefinition or,
worse, a silent overload. This reads the names each source defines at file scope (declarations that
start in the first column, as .clang-format lays them out) and prints each source that repeats a
name of an earlier one, or that has a file-scope using-directive, with the names in question: the
candidates for VARNU_UNITY_ALONE in cmake/Varnu.cmake. It is a scan, not a compiler: the build is
the final word, and a name defined in an indented block is not seen.
"""
import re
import sys

FUNCTION = re.compile(
    r'^(?:static |inline |constexpr |const |\[\[nodiscard\]\] )*(?:[\w:<>,*&]+(?:<[^;{(]*>)?[\s*&]+)+(\w+)\s*\(')
TYPE = re.compile(r'^(?:template\s*<[^>]*>\s*)?(?:struct|class|enum class|enum|union|using|typedef)\s+(\w+)')
VARIABLE = re.compile(r'^(?:static |inline |constexpr |const |thread_local )+[^=;(]*?\b(\w+)\s*(?:=|\{|;|\[)')
MACRO = re.compile(r'^#define\s+(\w+)')
USING_DIRECTIVE = re.compile(r'^using namespace\s+([\w:]+)')
NOT_NAMES = {'operator', 'main', 'if', 'for', 'while', 'switch', 'return'}


def file_scope_names(path):
    names, directives = set(), []
    with open(path, errors='replace') as source:
        for line in source:
            if line.startswith(('namespace', '}', '//', ' ', '\t', '#include', 'return')):
                continue
            directive = USING_DIRECTIVE.match(line)
            if directive:
                directives.append('using namespace ' + directive.group(1))
                continue
            for pattern in (MACRO, TYPE, VARIABLE, FUNCTION):
                match = pattern.match(line)
                if not match:
                    continue
                declarator = match.group(0).split('(')[0].split()
                if declarator and '::' in declarator[-1]:
                    break  # a member or a qualified definition, not a file-local name
                if match.group(1) not in NOT_NAMES:
                    names.add(match.group(1))
                break
    return names, directives


def main(paths):
    if not paths:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    seen = {}
    for path in paths:
        names, directives = file_scope_names(path)
        repeated = sorted(names & seen.keys())
        if repeated or directives:
            reasons = [f'{name} (as {seen[name]})' for name in repeated] + directives
            print(f'{path}: {", ".join(reasons)}')
            continue
        for name in names:
            seen[name] = path
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
