#!/usr/bin/env python3
"""Checks that unity batches call what their sources call when compiled alone.

    scripts/unity-resolve-check.py [-j N] [--match TEXT] BUILD_DIR

A unity batch is one translation unit, so a source sees the file-local names and using-directives
of the sources before it. A name defined twice fails the build; an overload does not: a helper
`f(std::string_view)` of one file and `f(const std::string&)` of another are both candidates in the
batch, and a call with a std::string takes the other file's. This compiles every batch of
BUILD_DIR (the Unity/unity_*.cxx objects in its compile_commands.json whose path contains TEXT, by
default "tests/") and each of its sources alone, at -O0 without inlining and one section per
function, and compares, function by function, the symbols each function refers to. A difference is
a name the batch resolves otherwise; the fix is the file's helpers in a namespace of its own (see
varnu_add_test in cmake/Varnu.cmake). Build the tree with a batch as large as its largest
directory (-DVARNU_TEST_UNITY_BATCH_SIZE=1000) to check every pair of sources of a program at once.
Runs N compiles at a time (default 4); needs readelf.
"""
import argparse
import collections
import concurrent.futures
import json
import os
import re
import shlex
import subprocess
import sys
import tempfile


def compiler_words(args):
    """The compile command without launcher, output, dependency file, optimisation and debug options."""
    start = next(i for i, a in enumerate(args) if re.search(r'(^|/)(c\+\+|g\+\+|clang\+\+)(-[0-9.]+)?$', a))
    words, skip = [], False
    for a in args[start:]:
        if skip:
            skip = False
            continue
        if a in ('-MT', '-MF', '-o'):
            skip = True
            continue
        if a in ('-MD', '-c') or re.match(r'^-O[0-9gs]?$', a) or re.match(r'^-g[0-9]?$', a):
            continue
        words.append(a)
    return words + ['-O0', '-g0', '-fno-inline', '-ffunction-sections', '-w', '-c']


def normalised(symbol):
    # A function of the translation unit may be named by its section (.text.NAME) or by NAME; labels
    # and unnamed types are numbered per translation unit.
    symbol = re.sub(r'^\.text\.(?=_Z)', '', symbol)
    symbol = re.sub(r'^\.LC\d+$', '.LC', symbol)
    symbol = re.sub(r'^\.rodata.*', '.rodata', symbol)
    symbol = re.sub(r'^\.L\w+', '.L', symbol)
    return re.sub(r'_anon_\d+', '_anon_', symbol)


def references(obj):
    """For each function section of an object, the sorted symbols it refers to."""
    text = subprocess.run(['readelf', '-rW', obj], capture_output=True, text=True, check=True).stdout
    sections, current = collections.defaultdict(list), None
    for line in text.splitlines():
        match = re.match(r"Relocation section '\.rela(\.text\.[^']+)'", line)
        if match:
            current = re.sub(r'_anon_\d+', '_anon_', match.group(1))
            continue
        if line.startswith('Relocation section'):
            current = None
            continue
        parts = line.split()
        if current and len(parts) >= 5 and re.match(r'^[0-9a-f]+$', parts[0]):
            sections[current].append(normalised(parts[4]))
    return {section: sorted(symbols) for section, symbols in sections.items()}


def library_code(section):
    # The standard library's and GoogleTest's templates: the same in every translation unit.
    return re.match(r'^\.text\._ZN?K?(St|9__gnu_cxx|7testing)', section) or section.startswith('.text._ZSt')


def check(directory, words, source, scratch):
    """The differences between the batch `source` and its sources compiled alone."""
    def compile(path, output):
        result = subprocess.run([w if w != source else path for w in words] + ['-o', output], cwd=directory,
                                capture_output=True, text=True)
        return result.returncode == 0, result.stderr

    batch_object = os.path.join(scratch, 'batch.o')
    ok, error = compile(source, batch_object)
    if not ok:
        return [f'the batch does not compile: {error[:400]}']
    batch = references(batch_object)
    initialisation = collections.Counter(sum((v for k, v in batch.items() if 'static_initialization' in k), []))
    path = source if os.path.isabs(source) else os.path.join(directory, source)
    members = [line.split('"')[1] for line in open(path) if line.startswith('#include "')]
    problems = []
    for member in members:
        alone_object = os.path.join(scratch, 'alone.o')
        ok, error = compile(member, alone_object)
        if not ok:
            problems.append(f'{member}: does not compile alone: {error[:300]}')
            continue
        for section, symbols in references(alone_object).items():
            if '_GLOBAL__sub_I' in section or library_code(section):
                continue
            if 'static_initialization' in section:
                # One initialisation function per translation unit: this source's part of the batch's.
                missing = collections.Counter(symbols) - initialisation
                if missing:
                    problems.append(f'{member}: its initialisation refers to {sorted(missing.elements())[:6]} alone')
                continue
            if section not in batch:
                if not re.search(r'[CD]2E', section):  # a base-object structor may be an alias in the batch
                    problems.append(f'{member}: {section} is not in the batch')
                continue
            if batch[section] != symbols:
                alone, batched = collections.Counter(symbols), collections.Counter(batch[section])
                problems.append(f'{member}: {section} calls {sorted((alone - batched).elements())[:4]} alone '
                                f'and {sorted((batched - alone).elements())[:4]} in the batch')
    return problems


def main():
    parser = argparse.ArgumentParser(description=__doc__.strip().split('\n')[0])
    parser.add_argument('build')
    parser.add_argument('-j', type=int, default=4)
    parser.add_argument('--match', default='tests/')
    options = parser.parse_args()
    entries = json.load(open(os.path.join(options.build, 'compile_commands.json')))
    batches = []
    for entry in entries:
        args = shlex.split(entry['command'])
        output = args[args.index('-o') + 1] if '-o' in args else ''
        if '/Unity/unity_' in output and options.match in output:
            words = compiler_words(args)
            source = next(w for w in reversed(words) if w.endswith(('.cxx', '.cpp')) and not w.startswith('-'))
            batches.append((output, entry['directory'], words, source))

    def run(batch):
        output, directory, words, source = batch
        with tempfile.TemporaryDirectory() as scratch:
            return output, check(directory, words, source, scratch)

    failed = 0
    with concurrent.futures.ThreadPoolExecutor(options.j) as pool:
        for output, problems in pool.map(run, batches):
            failed += bool(problems)
            print(f'{"differs" if problems else "same   "}  {output}', flush=True)
            for problem in problems:
                print(f'    {problem}', flush=True)
    print(f'{len(batches)} batches, {failed} with differences')
    return 1 if failed else 0


if __name__ == '__main__':
    sys.exit(main())
