#!/bin/sh
# Runs the Python module's tests with pytest under the given interpreter.
#   run_pytest.sh PYTHON TEST_DIR
# Exit 77 (skipped) when that interpreter has no pytest.
set -u
python=$1 tests=$2
if ! "$python" -c "import pytest" 2>/dev/null; then
  echo "pytest is missing for $python (package python3-pytest): the Python module's tests are skipped"
  exit 77
fi
# No cache folder in the source tree, no plug-ins from the user's site.
PYTEST_DISABLE_PLUGIN_AUTOLOAD=1 exec "$python" -m pytest -q -p no:cacheprovider -rs "$tests" </dev/null
