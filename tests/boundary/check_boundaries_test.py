#!/usr/bin/env python3
"""The boundary checker on small made-up trees: each row plants one include
and says whether the checker must report it."""
import os
import subprocess
import sys
import tempfile
import unittest

CHECKER = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', 'scripts', 'check_boundaries.py')

# core offers core/, and ids one header of it on its own; io links core and
# passes it on; app links io but passes nothing on; tool links app and ids.
MAP = """\
target core
dir {root}/core
source {root}/core/core.cpp
offers core
target ids
dir {root}/core
offers core/ids.h
target io
dir {root}/io
source {root}/io/io.cpp
offers io
link core
passes core
target secret
dir {root}/secret
source {root}/secret/secret.cpp
offers secret
target app
dir {root}/app
source {root}/app/app.cpp
offers app
link io
target tool
dir {root}/tool
source {root}/tool/main.cpp
link app
link ids
"""

BASE_FILES = {
    'core/core.h': '',
    'core/ids.h': '',
    'core/core.cpp': '#include "core/core.h"\n',
    'io/io.h': '#include "core/core.h"\n',
    'io/io.cpp': '#include "io/io.h"\n',
    'secret/secret.h': '',
    'secret/secret.cpp': '#include "secret/secret.h"\n',
    'app/app.h': '#include "io/io.h"\n',
    'app/app.cpp': '#include "app/app.h"\n',
    'tool/main.cpp': '#include "app/app.h"\n',
    'tool/local.h': '',
}

CASES = [
    # name, file, its text, the fault the checker must report (None: none)
    ('a clean tree', None, None, None),
    ('what a link links is not passed on unless it says so', 'tool/main.cpp', '#include "io/io.h"\n',
     'tool/main.cpp:1: includes "io/io.h" (offered by io), which tool does not link'),
    ('a folder linked through a public link', 'app/app.cpp', '#include "core/core.h"\n', None),
    ('a header of its own folder offered by nobody', 'tool/main.cpp', '#include "tool/local.h"\n', None),
    ('a single header offered on its own', 'tool/main.cpp', '#include "core/ids.h"\n', None),
    ('a folder not linked', 'app/app.cpp', '// why\n#include "secret/secret.h"\n',
     'app/app.cpp:2: includes "secret/secret.h" (offered by secret), which app does not link'),
    ('nor what the links of a link pass on', 'tool/main.cpp', '#include "core/core.h"\n',
     'tool/main.cpp:1: includes "core/core.h" (offered by core), which tool does not link'),
    ('a header in a folder only one file of which is linked', 'tool/main.cpp', '#include "core/ids.h"\n#include "core/core.h"\n',
     'tool/main.cpp:2: includes "core/core.h" (offered by core), which tool does not link'),
    ('a header, judged by the target offering it', 'io/io.h', '#include "secret/secret.h"\n',
     'io/io.h:1: includes "secret/secret.h" (offered by secret), which io does not link'),
    ('a source of another platform, judged by its folder', 'io/io_win.cpp', '#  include  "app/app.h"\n',
     'io/io_win.cpp:1: includes "app/app.h" (offered by app), which io does not link'),
    ('a header of another folder offered by nobody', 'app/app.cpp', '#include "tool/local.h"\n',
     'app/app.cpp:1: includes "tool/local.h" (offered by no target), which app does not link'),
]


def run_checker(files, map_text=MAP):
    with tempfile.TemporaryDirectory() as root:
        for rel, text in files.items():
            path = os.path.join(root, rel)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, 'w', encoding='utf-8') as f:
                f.write(text)
        map_path = os.path.join(root, 'map.txt')
        with open(map_path, 'w', encoding='utf-8') as f:
            f.write(map_text.format(root=os.path.realpath(root)))
        done = subprocess.run([sys.executable, CHECKER, '--map', map_path, '--root', root],
                              capture_output=True, text=True)
        return done.returncode, done.stdout.splitlines()


class CheckBoundaries(unittest.TestCase):
    def test_cases(self):
        for name, rel, text, fault in CASES:
            with self.subTest(name):
                files = dict(BASE_FILES)
                if rel:
                    files[rel] = text
                code, lines = run_checker(files, MAP)
                if fault is None:
                    self.assertEqual((code, lines), (0, []))
                else:
                    self.assertEqual((code, lines), (1, [fault]))


    def test_a_target_with_the_whole_tree_on_its_include_path(self):
        code, lines = run_checker(BASE_FILES, MAP.replace('target tool\n', 'target tool\nincludes_whole_tree\n'))
        self.assertEqual(code, 1)
        self.assertEqual(lines, ['target tool puts the whole source tree on its include path; '
                                 'offer its headers with glimmer_offer_headers() and link what it uses'])


if __name__ == '__main__':
    unittest.main()
