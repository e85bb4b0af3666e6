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
Runs N compiles at a time (default 4); needs objdump.

    scripts/unity-resolve-check.py --shift K[,K...] [-j N] [--match TEXT] BUILD_DIR

Other batches: the sources of each program or library with more than one batch, in the same order,
batched again with the first batch K sources long (a source added or removed before them moves the
boundaries so), for each K. Two sources fewer than K apart meet in one of the tree's batches or in
one of these when K is half the batch size (16); --shift 8,16,24 makes every pair of sources fewer
than 24 apart meet. Each such batch is compiled and its functions compared with the
tree's own batches' (compiled as above): a batch that does not compile names a file-local name
defined twice (a type, a constant, a `static` function of one signature, an ambiguity a file-scope
using-directive makes); a function that refers to other symbols is a silent overload. Costs a
compile per batch, new or the tree's, of those targets and none of a source alone: about a quarter
of an hour for this repository on 4 cores.

Both ways also read the sources as text for file-local macros: a name defined by `#define` in a .cpp
and not `#undef`-ined there reaches every later source of its batch, which the compiled code does not
always show (a number or a string changes), so one named again by a later source of the program or
library is reported.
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
import threading


def compiler_words(args):
    """The compile command without launcher, output, dependency file, optimisation and debug options."""
    compiler = r'(^|/)(c\+\+|g\+\+|clang\+\+|cc|gcc|clang)(-[0-9.]+)?$'
    start = next(i for i, a in enumerate(args) if re.search(compiler, a))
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
    symbol = re.sub(r'^\.data\.rel\.ro.*', '.data.rel.ro', symbol)  # (.local: a vtable GCC knows is the unit's own)
    symbol = re.sub(r'^\.L\w+', '.L', symbol)
    return re.sub(r'_anon_\d+', '_anon_', symbol)


def cleanup(symbol):
    # A function's landing pads (the destructors of its locals, the delete of a new whose constructor
    # threw, the abort of a static's guard, _Unwind_Resume) come and go with what GCC already knows
    # of its callees: one whose body it has compiled and found unable to throw needs none, and that
    # depends on where in the unit each function stands. Not a name resolved. (Likewise the places
    # of string literals and statics in .rodata and .bss: how many references GCC shares varies.)
    return (symbol in ('_Unwind_Resume', '_ZSt9terminatev', '__cxa_call_terminate', '__cxa_guard_abort', '_ZdlPv',
                       '_ZdlPvm', '_ZdaPv', '.rodata', '.LC', '.bss') or re.search(r'D[012]Ev$', symbol))


def references(obj):
    """For each function section of an object, the sorted symbols it refers to (not its cleanups)."""
    # objdump, not readelf: readelf cuts a relocation section's name at 256 characters, and two
    # overloads whose mangled names differ only after that would count as one function.
    text = subprocess.run(['objdump', '-r', obj], capture_output=True, text=True, check=True).stdout
    sections, current = collections.defaultdict(list), None
    for line in text.splitlines():
        match = re.match(r'RELOCATION RECORDS FOR \[(.*)\]:$', line)
        if match:
            current = re.sub(r'_anon_\d+', '_anon_', match.group(1)) if match.group(1).startswith('.text.') else None
            continue
        parts = line.split()
        if current and len(parts) == 3 and re.match(r'^[0-9a-f]+$', parts[0]):
            symbol = normalised(re.sub(r'[+-]0x[0-9a-f]+$', '', parts[2]))
            if not cleanup(symbol):
                sections[current].append(symbol)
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
    members = members_of((None, directory, None, source))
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


MACRO_DEFINE = re.compile(r'^\s*#\s*define\s+(\w+)', re.M)
MACRO_UNDEF = re.compile(r'^\s*#\s*undef\s+(\w+)', re.M)
COMMENT = re.compile(r'//[^\n]*|/\*.*?\*/', re.S)


def macro_reach(members):
    """The macros a .cpp defines and leaves defined that a later source names."""
    texts = {}
    for member in members:
        try:
            texts[member] = COMMENT.sub('', open(member, errors='replace').read())
        except OSError:
            texts[member] = ''
    problems = []
    for index, member in enumerate(members):
        if not member.endswith(('.cpp', '.cc', '.cxx', '.c')):
            continue
        text = texts[member]
        left = set(MACRO_DEFINE.findall(text)) - set(MACRO_UNDEF.findall(text))
        for name in sorted(left):
            pattern = re.compile(r'\b' + name + r'\b')
            for later in members[index + 1:]:
                if pattern.search(texts[later]):
                    problems.append(f'{member}: its macro {name} reaches {later} ({members.index(later) - index} '
                                    'sources later); #undef it at the end of the file')
    return problems


def batch_members(path):
    return [line.split('"')[1] for line in open(path) if line.startswith('#include "')]


def members_of(batch):
    """The sources of a batch (output, directory, words, source) in their order."""
    source = batch[3] if os.path.isabs(batch[3]) else os.path.join(batch[1], batch[3])
    return batch_members(source)


def batch_number(output):
    match = re.search(r'/unity_(\d+)_', output)
    return int(match.group(1)) if match else 0


COMPILES = threading.Semaphore(4)


def compile_object(directory, words, source, path, output):
    with COMPILES:
        result = subprocess.run([w if w != source else path for w in words] + ['-o', output], cwd=directory,
                                capture_output=True, text=True)
    return result.returncode == 0, result.stderr


def first_errors(stderr, count=8):
    lines = [line for line in stderr.splitlines() if ' error: ' in line or ' note: previous' in line]
    return lines[:count] or stderr.splitlines()[:count]


def check_shifted(batches, shifts, scratch):
    """The problems of a target's sources batched again with the first batch each of `shifts` long."""
    directory, words, source = batches[0][1], batches[0][2], batches[0][3]
    size = max(len(members_of(batch)) for batch in batches)
    members = sum((members_of(batch) for batch in batches), [])
    groups = []  # (shift, first source, end)
    for shift in shifts:
        starts = [0] + list(range(shift, len(members), size))
        groups += [(shift, begin, end) for begin, end in zip(starts, starts[1:] + [len(members)]) if end - begin > 1]
    for number, (_, begin, end) in enumerate(groups):
        with open(os.path.join(scratch, f'shifted{number}.cxx'), 'w') as out:
            out.write(''.join(f'#include "{member}"\n' for member in members[begin:end]))
    jobs = [(b[1], b[2], b[3], b[3], os.path.join(scratch, f'own{index}.o')) for index, b in enumerate(batches)]
    jobs += [(directory, words, source, os.path.join(scratch, f'shifted{number}.cxx'),
              os.path.join(scratch, f'shifted{number}.o')) for number in range(len(groups))]
    with concurrent.futures.ThreadPoolExecutor(len(jobs)) as pool:
        results = list(pool.map(lambda job: compile_object(*job), jobs))
    own = collections.defaultdict(list)
    for (output, *_), (ok, error), job in zip(batches, results, jobs):
        if not ok:
            return [f'the tree\'s batch {output} does not compile: {first_errors(error)}']
        for section, symbols in references(job[4]).items():
            own[section].append(symbols)
    problems = []
    for (shift, begin, end), (ok, error), job in zip(groups, results[len(batches):], jobs[len(batches):]):
        group, obj = members[begin:end], job[4]
        where = (f'shift {shift}, sources {begin}-{end - 1} '
                 f'({os.path.basename(group[0])} .. {os.path.basename(group[-1])})')
        if not ok:
            problems.append(f'{where} do not compile as one batch:')
            problems += [f'    {line}' for line in first_errors(error)]
            continue
        for section, symbols in references(obj).items():
            if ('_GLOBAL__sub_I' in section or 'static_initialization' in section or library_code(section)
                    or section not in own):
                continue
            if symbols not in own[section]:
                shifted, tree = collections.Counter(symbols), collections.Counter(own[section][0])
                problems.append(f'{where}: {section} calls {sorted((shifted - tree).elements())[:4]} here and '
                                f'{sorted((tree - shifted).elements())[:4]} in the tree\'s batch')
    return problems


def main():
    parser = argparse.ArgumentParser(description=__doc__.strip().split('\n')[0])
    parser.add_argument('build')
    parser.add_argument('-j', type=int, default=4)
    parser.add_argument('--match', default='tests/')
    parser.add_argument('--shift', default='', help='K[,K...]: batch each target again, the first batch K long')
    options = parser.parse_args()
    global COMPILES
    COMPILES = threading.Semaphore(options.j)
    entries = json.load(open(os.path.join(options.build, 'compile_commands.json')))
    batches = []
    for entry in entries:
        args = shlex.split(entry['command'])
        output = args[args.index('-o') + 1] if '-o' in args else ''
        if '/Unity/unity_' in output and options.match in output:
            words = compiler_words(args)
            source = next(w for w in reversed(words) if w.endswith(('.cxx', '.cpp', '.c')) and not w.startswith('-'))
            batches.append((output, entry['directory'], words, source))
    targets = collections.defaultdict(list)
    for batch in sorted(batches, key=lambda b: (b[0].split('/Unity/')[0], batch_number(b[0]))):
        targets[batch[0].split('/Unity/')[0]].append(batch)

    failed = 0
    for target, own in targets.items():
        members = sum((members_of(batch) for batch in own), [])
        problems = macro_reach(members)
        failed += bool(problems)
        for problem in problems:
            print(f'macro    {target}: {problem}', flush=True)

    shifts = [int(k) for k in options.shift.split(',') if k]
    if shifts:
        # One task a program or library: it runs its compiles side by side, COMPILES bounds them all.
        work = [(f'{target} (shifted by {options.shift})', own) for target, own in targets.items() if len(own) > 1]
        threads, what = max(1, len(work)), 'programs and libraries of more than one batch'

        def run(name, own, scratch):
            return check_shifted(own, shifts, scratch)
    else:
        work = [(batch[0], batch) for batch in batches]
        threads, what = options.j, 'batches'

        def run(name, batch, scratch):
            output, directory, words, source = batch
            return check(directory, words, source, scratch)

    def run_in_scratch(item):
        with tempfile.TemporaryDirectory() as scratch:
            return item[0], run(*item, scratch)

    with concurrent.futures.ThreadPoolExecutor(threads) as pool:
        for name, problems in pool.map(run_in_scratch, work):
            failed += bool(problems)
            print(f'{"differs" if problems else "same   "}  {name}', flush=True)
            for problem in problems:
                print(f'    {problem}', flush=True)
    print(f'{len(work)} {what}, {failed} with differences')
    return 1 if failed else 0

if __name__ == '__main__':
    sys.exit(main())
