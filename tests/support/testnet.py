"""Loopback addresses for scripts that need a fixed port: 127.A.B.<host>, with "A.B" from
HALVANE_TEST_NET (picked per run by scripts/test, so two runs at once never compete for
an address and port; unset or malformed: "0.0"). The same rule as tests/support/TestNet.h."""
import os
import re


def test_net(value=None):
    """'A.B' from value (default: HALVANE_TEST_NET) when it is two decimal octets 0-255."""
    if value is None:
        value = os.environ.get("HALVANE_TEST_NET", "")
    match = re.fullmatch(r"([0-9]{1,3})\.([0-9]{1,3})", value)
    if not match or any(int(octet) > 255 for octet in match.groups()):
        return "0.0"
    return ".".join(str(int(octet)) for octet in match.groups())


def test_loopback(host):
    """'127.A.B.<host>' for this run's HALVANE_TEST_NET."""
    return f"127.{test_net()}.{host}"
