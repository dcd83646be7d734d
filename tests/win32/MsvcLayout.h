/* Where MSVC places the public fields of a connection object, computed from the host header by
 * MSVC's rules (the virtual table pointer first, then the iDecoder field, the store's one pointer,
 * the iConnection fields, each at its natural alignment). Shared by the C host, which reads and
 * writes the fields at these offsets, and MsvcLayoutCheck.cpp, which holds the g++ view to them at
 * compile time on every architecture built, the i686 one included. */
#ifndef CARDBLE_TESTS_WIN32_MSVC_LAYOUT_H
#define CARDBLE_TESTS_WIN32_MSVC_LAYOUT_H

#if defined(_WIN64)
enum { kDecoderValue = 8, kDataCallback = 24, kDataContext = 32, kDisconnectCallback = 40 };
enum { kDisconnectContext = 48, kName = 56, kListener = 312 };
#else
enum { kDecoderValue = 4, kDataCallback = 12, kDataContext = 16, kDisconnectCallback = 20 };
enum { kDisconnectContext = 24, kName = 28, kListener = 284 };
#endif

#endif
