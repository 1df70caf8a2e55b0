#!/usr/bin/env python3
"""Says which files include a header of a folder their target does not link.

The map (written by CMake, cmake/boundaries.cmake) names every target with
its folder, its sources, the headers it offers ("folder" or "folder/file.h"),
the targets it links and the ones it passes on to its users. A file may
include "folder/file.h" when the target offering the longest entry covering
it is the file's own target or one it can use: a link, and whatever that
passes on, transitively. A header offered by no target is for the files of
its own folder only. Files no target lists (headers, other platforms'
sources) are judged by the targets of their folder. A target with the whole
source tree on its include path is a fault of its own: it would compile any
include, whatever it links.
"""
import argparse
import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')
CODE_ENDINGS = ('.c', '.cc', '.cpp', '.h', '.hpp')


def read_map(path):
    targets = {}
    current = None
    with open(path, encoding='utf-8') as f:
        for raw in f:
            line = raw.rstrip('\n')
            if not line:
                continue
            key, _, value = line.partition(' ')
            if key == 'target':
                current = targets.setdefault(value, {
                    'dir': '', 'sources': [], 'offers': [], 'link': [], 'passes': [], 'whole_tree': False})
            elif current is None:
                raise ValueError(f'{path}: "{line}" before any target')
            elif key == 'dir':
                current['dir'] = value
            elif key == 'includes_whole_tree':
                current['whole_tree'] = True
            elif key in ('source', 'offers', 'link', 'passes'):
                current['sources' if key == 'source' else key].append(value)
            else:
                raise ValueError(f'{path}: unknown fact "{line}"')
    return targets


class Boundaries:
    def __init__(self, targets, root):
        self.targets = targets
        self.root = os.path.realpath(root)
        self.offered = {}
        for name, t in targets.items():
            for entry in t['offers']:
                self.offered.setdefault(entry.strip('/'), []).append(name)
        self.passed = {}
        self.usable_cache = {}
        # The folders of each target's sources, relative to the root.
        self.own = {}
        self.by_file = {}
        self.by_folder = {}
        for name, t in targets.items():
            for s in t['sources']:
                rel = self.relative(s)
                if rel is None:
                    continue
                folder = os.path.dirname(rel)
                self.own.setdefault(name, set()).add(folder)
                self.by_file.setdefault(rel, set()).add(name)
                self.by_folder.setdefault(folder, set()).add(name)

    def relative(self, path):
        real = os.path.realpath(path)
        if not real.startswith(self.root + os.sep):
            return None
        return os.path.relpath(real, self.root).replace(os.sep, '/')

    def passes_on(self, name):
        if name not in self.passed:
            self.passed[name] = {name}  # against cycles
            found = {name}
            for p in self.targets.get(name, {}).get('passes', []):
                found |= self.passes_on(p)
            self.passed[name] = found
        return self.passed[name]

    def usable(self, name):
        if name not in self.usable_cache:
            found = {name}
            for link in self.targets[name]['link']:
                found |= self.passes_on(link)
            self.usable_cache[name] = found
        return self.usable_cache[name]

    def owners(self, include):
        """The targets offering the longest entry that covers the header."""
        parts = include.split('/')
        for n in range(len(parts), 0, -1):
            entry = '/'.join(parts[:n])
            if entry in self.offered:
                return self.offered[entry]
        return []

    def allowed(self, target, include):
        owners = self.owners(include)
        if owners:
            return any(o in self.usable(target) for o in owners), owners
        return os.path.dirname(include) in self.own.get(target, set()), owners

    def judges(self, rel):
        """The targets a file is judged by, and whether each must allow it."""
        if rel in self.by_file:
            return self.by_file[rel], True
        offered_by = self.owners(rel)
        if offered_by:
            return set(offered_by), True
        return self.by_folder.get(os.path.dirname(rel), set()), False

    def check_file(self, rel, top_folders):
        targets, every = self.judges(rel)
        if not targets:
            return []
        faults = []
        with open(os.path.join(self.root, rel), encoding='utf-8', errors='replace') as f:
            for number, line in enumerate(f, 1):
                m = INCLUDE.match(line)
                if not m or '/' not in m.group(1):
                    continue
                include = m.group(1)
                if include.split('/')[0] not in top_folders:
                    continue
                verdicts = {t: self.allowed(t, include) for t in sorted(targets)}
                refused = [t for t, (ok, _) in verdicts.items() if not ok]
                if (every and refused) or (not every and len(refused) == len(verdicts)):
                    owners = verdicts[refused[0]][1]
                    offer = ('offered by ' + ', '.join(sorted(owners))) if owners else 'offered by no target'
                    faults.append(f'{rel}:{number}: includes "{include}" ({offer}), '
                                  f'which {", ".join(refused)} does not link')
        return faults


def code_files(root):
    for folder, dirs, files in os.walk(root):
        rel_folder = os.path.relpath(folder, root).replace(os.sep, '/')
        dirs[:] = sorted(d for d in dirs if not d.startswith(('.', 'build')))
        for name in sorted(files):
            if name.endswith(CODE_ENDINGS):
                yield os.path.normpath(os.path.join(rel_folder, name)).replace(os.sep, '/')


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument('--map', required=True, help='the map CMake writes')
    parser.add_argument('--root', required=True, help='the source tree')
    args = parser.parse_args(argv)
    boundaries = Boundaries(read_map(args.map), args.root)
    root = boundaries.root
    top_folders = {d for d in os.listdir(root) if os.path.isdir(os.path.join(root, d))}
    # A target with the whole tree on its include path compiles any include.
    faults = [f'target {name} puts the whole source tree on its include path; '
              'offer its headers with glimmer_offer_headers() and link what it uses'
              for name, t in sorted(boundaries.targets.items()) if t['whole_tree']]
    count = 0
    for rel in code_files(root):
        count += 1
        faults += boundaries.check_file(rel, top_folders)
    for fault in faults:
        print(fault)
    print(f'{len(faults)} include(s) across a boundary in {count} files', file=sys.stderr)
    return 1 if faults else 0


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
