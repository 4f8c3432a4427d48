#!/usr/bin/env python3
"""Writes the seed corpora of the clipboard targets: fuzz/seeds/clipboard_payload_fuzz/ and
fuzz/seeds/rtf_text_fuzz/.

The seeds are what hosts put in clipboard messages: RTF as a word processor writes it, HTML
with and without the Windows clipboard header, flat RTFD (a document folder serialised whole)
with and without pictures, plain text, and pictures as TIFF (raw, PackBits, LZW, deflate),
PNG and JPEG made by ffmpeg's encoders. clipboard_payload_fuzz reads a selector byte (bit 0:
the payload is gzip, as a typed host sends it; bit 1: the bytes also go through the local
image shrinking), the type code (four bytes, little-endian) and the payload; each payload is
written raw and gzip-compressed, as the messages carry them. rtf_text_fuzz reads RTF or flat
RTFD bytes as they are. Seeds are named by the SHA-1 of their bytes.

  fuzz/seeds/make_clipboard_seeds.py

Each target's folder is emptied and written again, so a run gives the same files (ffmpeg's
version aside).
"""

import gzip
import hashlib
import os
import struct
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
SEEDS = os.path.join(ROOT, "fuzz", "seeds")

RTF_CODE, HTML_CODE, RTFD_CODE, STRING_CODE, TIFF_CODE = 4000, 4001, 4002, 4003, 4005

RTF = (
    b"{\\rtf1\\ansi\\ansicpg1252\\cocoartf2639\n"
    b"\\cocoatextscaling0\\cocoaplatform0{\\fonttbl\\f0\\fswiss\\fcharset0 Helvetica;"
    b"\\f1\\fnil\\fcharset0 Menlo-Regular;}\n"
    b"{\\colortbl;\\red255\\green255\\blue255;\\red0\\green0\\blue0;}\n"
    b"{\\*\\expandedcolortbl;;\\cssrgb\\c0\\c0\\c0;}\n"
    b"\\paperw11900\\paperh16840\\margl1440\\margr1440\\vieww11520\\viewh8400\\viewkind0\n"
    b"\\pard\\tx566\\tx1133\\tx1700\\pardirnatural\\partightenfactor0\n\n"
    b"\\f0\\fs24 \\cf0 Caf\\'e9 \\b bold\\b0  and \\i italic\\i0 \\uc0\\u8364  tab\\tab end\\\n"
    b"{\\field{\\*\\fldinst{HYPERLINK \"https://example.invalid/\"}}{\\fldrslt a link}}\\\n"
    b"\\f1 code \\{braces\\} back\\\\slash\\par}"
)
RTF_WINDOWS = (
    b"{\\rtf1\\ansi\\ansicpg1252\\deff0\\nouicompat\\deflang1033{\\fonttbl{\\f0\\fnil\\fcharset0 "
    b"Calibri;}}\n{\\*\\generator Riched20 10.0.19041}\\viewkind4\\uc1 \n"
    b"\\pard\\sa200\\sl276\\slmult1\\f0\\fs22\\lang9 First line\\par\n"
    b"{\\pict\\pngblip\\picw1\\pich1 89504e470d0a1a0a}\\u-4064?\\bin3 abc second\\line third\\par\n}\n"
)
HTML = (
    b"<html><head><meta charset=\"utf-8\"><style>p{color:red}</style></head><body>"
    b"<p>One &amp; <b>two</b></p><ul><li>three</li></ul><table><tr><td>cell</td></tr></table>"
    b"<img src=\"pic.png\" alt=\"pic\"><a href=\"https://example.invalid/\">link</a></body></html>"
)


def large_html():
    """A page over the 256 KiB at which the session takes HTML's text in one pass: a long
    table as a spreadsheet copies it, with a title, a script, a comment and references."""
    row = (b"<tr><td>Ann &amp; Co</td><td>caf&eacute; &#8364;12&#x2c;50</td>"
           b"<td><!-- note --><b>due</b>&nbsp;today</td></tr>\n")
    return (b"<html><head><title>Sheet</title><script>var x = '<p>';</script>"
            b"<style>td{border:1px}</style></head><body><table>\n"
            + row * (300 * 1024 // len(row) + 1) + b"</table></body></html>")


def windows_html(fragment):
    """CF_HTML: a header of offsets before the document, as Windows hosts copy HTML."""
    head = ("Version:0.9\r\nStartHTML:{:010d}\r\nEndHTML:{:010d}\r\n"
            "StartFragment:{:010d}\r\nEndFragment:{:010d}\r\n")
    body = (b"<html><body>\r\n<!--StartFragment-->" + fragment + b"<!--EndFragment-->\r\n"
            b"</body></html>")
    length = len(head.format(0, 0, 0, 0))
    start = length + body.index(b"<!--StartFragment-->") + len(b"<!--StartFragment-->")
    end = length + body.index(b"<!--EndFragment-->")
    return head.format(length, length + len(body), start, end).encode() + body


def images():
    """A small picture in each format hosts send, made by ffmpeg's encoders."""
    out = {}
    with tempfile.TemporaryDirectory() as tmp:
        runs = [
            ("tiff-raw", "a.tiff", ["-c:v", "tiff", "-compression_algo", "raw"]),
            ("tiff-packbits", "b.tiff", ["-c:v", "tiff", "-compression_algo", "packbits"]),
            ("tiff-lzw", "c.tiff", ["-c:v", "tiff", "-compression_algo", "lzw"]),
            ("tiff-deflate", "d.tiff", ["-c:v", "tiff", "-compression_algo", "deflate"]),
            ("tiff-gray", "e.tiff", ["-c:v", "tiff", "-pix_fmt", "gray"]),
            ("png", "f.png", ["-c:v", "png"]),
            ("png-alpha", "g.png", ["-c:v", "png", "-pix_fmt", "rgba"]),
            ("jpeg", "h.jpg", ["-c:v", "mjpeg", "-q:v", "5", "-pix_fmt", "yuvj420p"]),
        ]
        for name, file, options in runs:
            path = os.path.join(tmp, file)
            subprocess.run(["ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                            "testsrc=size=12x8:rate=1", "-frames:v", "1", *options, path],
                           check=True)
            with open(path, "rb") as f:
                out[name] = f.read()
    return out


def flat_rtfd(files):
    """A document folder serialised whole: 'rtfd', a version word, then the folder."""
    def word(v):
        return struct.pack("<I", v)
    out = b"rtfd" + word(0) + word(3) + word(len(files))
    for name, _ in files:
        out += word(len(name)) + name
    for _, contents in files:
        out += word(8 + len(contents))
    for _, contents in files:
        out += word(1) + word(len(contents)) + contents
    return out


def rtfd_documents(pictures):
    with_picture = (
        b"{\\rtf1\\ansi\\ansicpg1252\\cocoartf2639\n{\\fonttbl\\f0\\fswiss\\fcharset0 Helvetica;}\n"
        b"\\pard\\f0\\fs24 Before {{\\NeXTGraphic Pasted Graphic.tiff \\width240 \\height160 "
        b"\\appleattachmentpadding0 \\appleembedtype0 \\appleaqc\n}\\'ac} after\\\n"
        b"again {{\\NeXTGraphic Pasted Graphic.tiff \\width240 \\height160}\\'ac} and "
        b"{{\\NeXTGraphic pic.png \\width12 \\height8}\\'ac} "
        b"{{\\NeXTGraphic photo.jpg \\width12 \\height8}\\'ac} end\\par}"
    )
    docs = {
        "rtfd-text": flat_rtfd([(b"TXT.rtf", RTF)]),
        "rtfd-pictures": flat_rtfd([(b"Pasted Graphic.tiff", pictures["tiff-packbits"]),
                                    (b"TXT.rtf", with_picture),
                                    (b"photo.jpg", pictures["jpeg"]),
                                    (b"pic.png", pictures["png"])]),
        "rtfd-minimal": flat_rtfd([(b"TXT.rtf", b"{\\rtf1 x}")]),
    }
    # A folder inside the document's folder.
    inner = flat_rtfd([(b"note.txt", b"kept aside")])[8:]
    docs["rtfd-nested"] = (b"rtfd" + struct.pack("<III", 0, 3, 2) + struct.pack("<I", 7)
                           + b"TXT.rtf" + struct.pack("<I", 3) + b"sub"
                           + struct.pack("<II", 8 + 14, len(inner))
                           + struct.pack("<II", 1, 14) + b"{\\rtf1 nested}" + inner)
    return docs


def write(target, seeds):
    folder = os.path.join(SEEDS, target)
    os.makedirs(folder, exist_ok=True)
    for name in os.listdir(folder):
        os.remove(os.path.join(folder, name))
    for data in seeds:
        with open(os.path.join(folder, hashlib.sha1(data).hexdigest()), "wb") as f:
            f.write(data)
    print(f"{target}: {len(set(seeds))} seeds")


def payload_seed(flags, code, payload):
    return bytes([flags]) + struct.pack("<I", code) + payload


def main():
    pictures = images()
    docs = rtfd_documents(pictures)
    typed = [
        (RTF_CODE, RTF), (RTF_CODE, RTF_WINDOWS), (RTF_CODE, b"{\\rtf1 unclosed"),
        (HTML_CODE, HTML), (HTML_CODE, windows_html(b"<b>bold</b> text")),
        (STRING_CODE, "plain caf\u00e9 \u20ac\n".encode()),
    ]
    typed += [(RTFD_CODE, doc) for doc in docs.values()]
    typed += [(TIFF_CODE, picture) for picture in pictures.values()]
    payload = []
    for code, data in typed:
        payload.append(payload_seed(0, code, data))
        payload.append(payload_seed(1, code, gzip.compress(data, 6, mtime=0)))
    # Large HTML only as a typed host sends it, gzip: the raw page would make every input
    # of the run as long as it.
    payload.append(payload_seed(1, HTML_CODE, gzip.compress(large_html(), 6, mtime=0)))
    # Text without a type code, as hosts without typed clipboard send it.
    payload.append(payload_seed(0, 0, b"untyped text"))
    # A local copy shrunk for the host: the image path alone.
    for picture in pictures.values():
        payload.append(payload_seed(2, TIFF_CODE, picture))
    write("clipboard_payload_fuzz", payload)
    write("rtf_text_fuzz", [RTF, RTF_WINDOWS, b"{\\rtf1 unclosed {group", *docs.values()])


if __name__ == "__main__":
    sys.exit(main())
