# Writes COUNT lines "NAME=" whose NAMEs are eight bytes of one caseless
# hash: two four-byte blocks of one hash each. Run with LC_ALL=C.
# SPDX-License-Identifier: MIT
function s(b) { return b >= 128 ? b - 256 : b }
BEGIN {
    if (COUNT == "") COUNT = 104857
    # Bytes that need no folding and that the example does not treat
    # specially: lower-case letters and every byte from 0x80 on.
    n = 0
    for (b = 97; b <= 122; ++b) byte[n++] = b
    for (b = 128; b <= 255; ++b) byte[n++] = b
    for (i = 0; i < n; ++i) ok[s(byte[i])] = byte[i]
    target = ((s(109) * 17 + s(109)) * 17 + s(109)) * 17 + s(109)   # "mmmm"
    need = int(sqrt(COUNT)) + 1
    blocks = 0
    for (i = 0; i < n && blocks < need; ++i)
        for (j = 0; j < n && blocks < need; ++j)
            for (k = 0; k < n && blocks < need; ++k) {
                rest = target - ((s(byte[i]) * 17 + s(byte[j])) * 17 + s(byte[k])) * 17
                if (rest in ok)
                    block[blocks++] = sprintf("%c%c%c%c", byte[i], byte[j], byte[k], ok[rest])
            }
    written = 0
    for (i = 0; i < blocks && written < COUNT; ++i)
        for (j = 0; j < blocks && written < COUNT; ++j) {
            printf "%s%s=\n", block[i], block[j]
            ++written
        }
}
