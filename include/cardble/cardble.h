// cardble: Bluetooth Low Energy transport for card readers.
//
// This is the one header a host application compiles against, in C++11 or later or in C (C99 or
// later); only `delete connection` needs C++20 (before it, a g++ or clang host calls
// connection->DestroyConnection(1) instead). It declares the three exported functions, the record
// that accompanies each reader found, the host's callback types and the connection object the
// host drives through its virtual table (for C, a view of the same object: its table of slots and
// its fields).
//
// Binary layout. A host may be built by another compiler than the library (on Windows most hosts
// are built by MSVC, the library by mingw-w64). Everything a host touches is therefore made of
// fixed-size types, and the virtual table has the same shape in both compilers' eyes:
//   slot 0      destruction (MSVC: the scalar deleting destructor, called with flag 1 by `delete`)
//   slots 1-14  SetDecoderValue ... Subscribe, in the order below
// Member calls use the compiler's member convention (thiscall on 32-bit x86, as MSVC does).
#ifndef CARDBLE_CARDBLE_H
#define CARDBLE_CARDBLE_H

#include <cardble/version.h>
#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32)
#if defined(CARDBLE_LIBRARY)
#define CARDBLE_EXPORT __declspec(dllexport)
#else
#define CARDBLE_EXPORT
#endif
#define CARDBLE_CDECL __cdecl
#else
#define CARDBLE_EXPORT __attribute__((visibility("default")))
#define CARDBLE_CDECL
#endif

// On 32-bit x86 Windows the slots take the object in ECX. g++ and clang (clang-cl included) can
// say so in C as well as C++; MSVC's C++ compiler does it for every member function, but its C
// compiler cannot declare thiscall at all, so a C host it builds would pass the object on the
// stack: that build stops here rather than corrupt the stack at the first call.
#if defined(_WIN32) && !defined(_WIN64) && (defined(__GNUC__) || defined(__clang__))
#define CARDBLE_THISCALL __attribute__((thiscall))
#elif defined(_WIN32) && !defined(_WIN64) && defined(_MSC_VER) && !defined(__cplusplus)
#error "cardble.h: MSVC's C compiler cannot call the 32-bit slots (thiscall); call them from C++"
#else
#define CARDBLE_THISCALL
#endif

// 16 bytes in the platform's GUID layout: 32-, 16- and 16-bit fields little-endian, then 8 bytes.
typedef struct CardbleGuid {
  uint32_t Data1;
  uint16_t Data2;
  uint16_t Data3;
  uint8_t Data4[8];
} CardbleGuid;

// Packed to 4 so the fields follow each other without gaps on 64-bit builds too; on 32-bit builds
// the record is exactly 36 bytes, as `size` says.
#pragma pack(push, 4)
typedef struct DeviceFoundInfo {
  uint32_t size;             // always 36
  const char* prefix;        // "BLE://", "BLEEMV://" or "BLEEMVT://"; lives as long as the library
  const char* friendlyName;  // valid only during the callback
  CardbleGuid serviceUuid;   // the reader service that matched
  int32_t reserved1;         // always 0
  int32_t reserved2;         // always 0
} DeviceFoundInfo;
#pragma pack(pop)

#ifdef __cplusplus

#if !defined(_MSC_VER)
#include <new>  // std::destroying_delete_t
#endif

class iConnection;
namespace cardble {
struct GattDeviceContext;
}
#else
#include <stdbool.h>
typedef struct iConnection iConnection;
typedef struct GattDeviceContext GattDeviceContext;
#endif

// `name` stays valid until the next EnumDevices; `info` only during the call.
typedef void(CARDBLE_CDECL* DeviceFoundCallback)(const char* name, const DeviceFoundInfo* info);
// Called for every status event and every message; `data` is valid only during the call.
typedef void(CARDBLE_CDECL* DataCallback)(iConnection* connection, const unsigned char* data,
                                          int32_t length, void* context);
// Called once, on the connection's worker thread, when the device has gone; event is always 1.
typedef void(CARDBLE_CDECL* DisconnectCallback)(const char* name, int32_t event, void* context);

// The map handed to SetDecoderMap: a view of the host's entries, trivially copyable so that it
// crosses two C++ runtimes by value. The library reads nothing through it; the host owns the
// entries.
typedef struct DecoderMapEntry {
  int32_t key;
  int32_t value;
} DecoderMapEntry;
typedef struct DecoderMap {
  const DecoderMapEntry* entries;
  int32_t count;
} DecoderMap;

#ifdef __cplusplus

// A host object told of failures: code 17 for a failed message, 255 for a failed block.
class ConnectionListener {
 public:
  virtual void CARDBLE_THISCALL OnConnectionEvent(int32_t code, const char* text,
                                                  int32_t value) = 0;

 protected:
  ~ConnectionListener() = default;
};

// The place of the connection's store of received data. The store lives inside the library (its
// RawDataStore, made to fit this place exactly); a host sees one opaque pointer and never
// touches it.
class RawDataStoreShell {
 protected:
  RawDataStoreShell() = default;
  ~RawDataStoreShell() = default;
  alignas(void*) unsigned char storePlace_[sizeof(void*)];
};

class iDecoder {
 public:
#if defined(_MSC_VER)
  virtual ~iDecoder() {}  // slot 0: MSVC's scalar deleting destructor; `delete` passes flag 1
#else
  // Slot 0, the same entry MSVC calls for `delete`: destroys the object, and frees its memory when
  // bit 0 of flags is set. Hosts built with g++ write `delete connection` (C++20) or call this
  // with 1.
  virtual void* CARDBLE_THISCALL DestroyConnection(unsigned int flags) = 0;
#endif
  virtual bool CARDBLE_THISCALL SetDecoderValue(int32_t value);                            // slot 1
  virtual bool CARDBLE_THISCALL SetDecoderMap(DecoderMap map);                             // slot 2
  virtual bool CARDBLE_THISCALL DecoderQuery(int32_t a, int32_t b, int32_t c, int32_t d);  // 3
  virtual bool CARDBLE_THISCALL DecoderFetch(int32_t a, int32_t b, int32_t* count, int32_t c,
                                             int32_t d);  // slot 4

  int32_t decoderValue = 0;

#if !defined(_MSC_VER) && defined(__cpp_lib_destroying_delete)
  // `delete connection` in a g++ host goes through slot 0, like MSVC's.
  void operator delete(iDecoder* self, std::destroying_delete_t) { self->DestroyConnection(1); }
#endif

 protected:
  iDecoder() = default;
#if !defined(_MSC_VER)
  ~iDecoder() = default;
#endif
};

class iConnection : public iDecoder, public RawDataStoreShell {
 public:
  virtual void CARDBLE_THISCALL Idle();                       // slot 5
  virtual const char* CARDBLE_THISCALL GetName();             // slot 6
  virtual bool CARDBLE_THISCALL MatchName(const char* text);  // slot 7
  // The first byte of data is the host's leading byte and is never sent.
  virtual int32_t CARDBLE_THISCALL Send(const unsigned char* data, int32_t length,
                                        int32_t unused);  // slot 8
  // length: the buffer's capacity on entry, the bytes given on return. A kept response that does
  // not fit stays kept; the answer is then -1 with length set to the size it needs.
  virtual int32_t CARDBLE_THISCALL Receive(unsigned char* buffer, int32_t* length);     // slot 9
  virtual void CARDBLE_THISCALL SetDataCallback(DataCallback callback, void* context);  // 10
  virtual int32_t CARDBLE_THISCALL GetConnectionType(int32_t unused);                   // slot 11
  virtual int32_t CARDBLE_THISCALL GetDefaultTimeout();                                 // slot 12
  virtual bool CARDBLE_THISCALL Open() = 0;                                             // slot 13
  virtual bool CARDBLE_THISCALL Subscribe(cardble::GattDeviceContext* context) = 0;     // slot 14
#if !defined(_MSC_VER)
  // g++ lays a virtual destructor out as two entries where it is declared: here, after slot 14,
  // out of a host's sight. It lets the library destroy from the most derived class down and keeps
  // `delete connection` in a g++ host free of warnings; the delete itself still goes through
  // slot 0.
  virtual ~iConnection() = default;
#endif

  DataCallback dataCallback = nullptr;
  void* dataContext = nullptr;
  DisconnectCallback disconnectCallback = nullptr;  // written by the host
  void* disconnectContext = nullptr;                // written by the host
  char name[256] = "dummy";
  ConnectionListener* listener = nullptr;  // written by the host

 protected:
  iConnection() = default;
};

#else  // C

// The C view of the same objects: a C host, or a foreign-function interface, reaches the slots
// through the table the object points to and passes the object as the first argument, which
// CARDBLE_THISCALL turns into the member convention (thiscall on 32-bit x86 Windows with g++,
// clang or clang-cl; the plain convention everywhere else, x86_64 included). MSVC's C compiler
// cannot declare thiscall, so there 32-bit hosts call the slots from C++.
typedef struct ConnectionListener ConnectionListener;
typedef struct ConnectionListenerSlots {
  void(CARDBLE_THISCALL* OnConnectionEvent)(ConnectionListener* self, int32_t code,
                                            const char* text, int32_t value);
} ConnectionListenerSlots;
// The host's listener object: its first field points to its table.
struct ConnectionListener {
  const ConnectionListenerSlots* slots;
};

typedef struct iConnectionSlots {
  // Slot 0: destroys the connection; frees its memory when bit 0 of flags is set (pass 1).
  void*(CARDBLE_THISCALL* DestroyConnection)(iConnection* self, unsigned int flags);
  bool(CARDBLE_THISCALL* SetDecoderValue)(iConnection* self, int32_t value);
  bool(CARDBLE_THISCALL* SetDecoderMap)(iConnection* self, DecoderMap map);
  bool(CARDBLE_THISCALL* DecoderQuery)(iConnection* self, int32_t a, int32_t b, int32_t c,
                                       int32_t d);
  bool(CARDBLE_THISCALL* DecoderFetch)(iConnection* self, int32_t a, int32_t b, int32_t* count,
                                       int32_t c, int32_t d);
  void(CARDBLE_THISCALL* Idle)(iConnection* self);
  const char*(CARDBLE_THISCALL* GetName)(iConnection* self);
  bool(CARDBLE_THISCALL* MatchName)(iConnection* self, const char* text);
  int32_t(CARDBLE_THISCALL* Send)(iConnection* self, const unsigned char* data, int32_t length,
                                  int32_t unused);
  int32_t(CARDBLE_THISCALL* Receive)(iConnection* self, unsigned char* buffer, int32_t* length);
  void(CARDBLE_THISCALL* SetDataCallback)(iConnection* self, DataCallback callback, void* context);
  int32_t(CARDBLE_THISCALL* GetConnectionType)(iConnection* self, int32_t unused);
  int32_t(CARDBLE_THISCALL* GetDefaultTimeout)(iConnection* self);
  bool(CARDBLE_THISCALL* Open)(iConnection* self);
  bool(CARDBLE_THISCALL* Subscribe)(iConnection* self, GattDeviceContext* context);
} iConnectionSlots;

// The connection's fields in the C++ class's order and at its offsets.
struct iConnection {
  const iConnectionSlots* slots;
  int32_t decoderValue;
  void* store;  // the library's store of received data; never touched by a host
  DataCallback dataCallback;
  void* dataContext;
  DisconnectCallback disconnectCallback;  // written by the host
  void* disconnectContext;                // written by the host
  char name[256];
  ConnectionListener* listener;  // written by the host
};

#endif  // __cplusplus

#ifdef __cplusplus
extern "C" {
#endif

// Reports every reader among the present Bluetooth LE devices to cb; returns the number of
// Bluetooth LE device interfaces examined, readers or not.
CARDBLE_EXPORT int32_t CARDBLE_CDECL EnumDevices(DeviceFoundCallback cb);
// Opens the reader of a name reported by the last EnumDevices; null on any failure.
CARDBLE_EXPORT iConnection* CARDBLE_CDECL OpenConnection(const char* name);
// Read by connections when they subscribe: 1 makes a pack-capable reader accept pushed packs.
CARDBLE_EXPORT void CARDBLE_CDECL SetGlobalFlag(int32_t value);

#ifdef __cplusplus
}
#endif

// Function types for hosts that load the library at run time.
typedef int32_t(CARDBLE_CDECL* EnumDevicesFunction)(DeviceFoundCallback cb);
typedef iConnection*(CARDBLE_CDECL* OpenConnectionFunction)(const char* name);
typedef void(CARDBLE_CDECL* SetGlobalFlagFunction)(int32_t value);

#endif  // CARDBLE_CARDBLE_H
