#!/usr/bin/python3
"""The browser of the sign-in end-to-end tests, put first on PATH as "xdg-open".

Appends every address it is asked to open to $HALVANE_STUB_BROWSER_LOG. With
$HALVANE_STUB_BROWSER_PRESS set to 1, an address of the fake back end's single sign-on page
("/hlvnew/sso/token/<token>") is loaded and the page's sign-in button pressed (its form is
posted), trusting only $HALVANE_CA_FILE."""
import os
import re
import ssl
import sys
import urllib.parse
import urllib.request


def main():
    url = sys.argv[1] if len(sys.argv) > 1 else ""
    with open(os.environ["HALVANE_STUB_BROWSER_LOG"], "a", encoding="utf-8") as f:
        f.write(url + "\n")
    if os.environ.get("HALVANE_STUB_BROWSER_PRESS") != "1" or "/hlvnew/sso/token/" not in url:
        return
    context = ssl.create_default_context(cafile=os.environ["HALVANE_CA_FILE"])
    page = urllib.request.urlopen(url, context=context, timeout=60).read().decode("utf-8")
    action = re.search(r'<form method="post" action="([^"]+)"', page).group(1)
    target = urllib.parse.urljoin(url, action)
    urllib.request.urlopen(urllib.request.Request(target, data=b"", method="POST"),
                           context=context, timeout=60).read()


if __name__ == "__main__":
    main()
