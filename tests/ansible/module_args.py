"""An Ansible module's main() run as Ansible runs it: its arguments through
ANSIBLE_MODULE_ARGS, its one JSON answer read back from standard output."""

import contextlib
import io
import json


def run_module_main(main, params):
    from ansible.module_utils import basic
    from ansible.module_utils.common.text.converters import to_bytes
    basic._ANSIBLE_ARGS = to_bytes(json.dumps({"ANSIBLE_MODULE_ARGS": params}))
    stdout = io.StringIO()
    try:
        with contextlib.redirect_stdout(stdout):
            try:
                main()
            except SystemExit:
                pass
            else:
                raise AssertionError("main() returned without exit_json or fail_json")
    finally:
        basic._ANSIBLE_ARGS = None
    return json.loads(stdout.getvalue())
