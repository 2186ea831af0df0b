// Platform declarations the library needs of the PEI environment: base types, status
// codes, the PEI services table and the configuration-store (PCD) PPI. Written from the
// public UEFI and PI definitions; only the members this library calls are given names.
#pragma once

#include <stddef.h>
#include <stdint.h>

#if defined(__i386__)
#define EFIAPI __attribute__((cdecl))
#else
#define EFIAPI
#endif

typedef uint8_t UINT8;
typedef uint16_t UINT16;
typedef uint32_t UINT32;
typedef uint64_t UINT64;
typedef uintptr_t UINTN;
typedef uint8_t BOOLEAN;

#define TRUE ((BOOLEAN)1)
#define FALSE ((BOOLEAN)0)

typedef UINT32 EFI_STATUS;

constexpr EFI_STATUS EFI_SUCCESS = 0x00000000;
constexpr EFI_STATUS EFI_INVALID_PARAMETER = 0x80000002;
constexpr EFI_STATUS EFI_UNSUPPORTED = 0x80000003;
constexpr EFI_STATUS EFI_DEVICE_ERROR = 0x80000007;
constexpr EFI_STATUS EFI_WRITE_PROTECTED = 0x80000008;
constexpr EFI_STATUS EFI_NOT_FOUND = 0x8000000E;

struct EFI_GUID {
  UINT32 Data1;
  UINT16 Data2;
  UINT16 Data3;
  UINT8 Data4[8];
};
static_assert(sizeof(EFI_GUID) == 16 && alignof(EFI_GUID) == 4);

struct EFI_TABLE_HEADER {
  UINT64 Signature;
  UINT32 Revision;
  UINT32 HeaderSize;
  UINT32 CRC32;
  UINT32 Reserved;
};
static_assert(sizeof(EFI_TABLE_HEADER) == 24);

typedef void *EFI_PEI_FILE_HANDLE;
struct EFI_PEI_PPI_DESCRIPTOR;  // opaque: this library never looks inside one
struct EFI_PEI_SERVICES;

typedef EFI_STATUS(EFIAPI *EFI_PEI_LOCATE_PPI)(const EFI_PEI_SERVICES **PeiServices, const EFI_GUID *Guid,
                                               UINTN Instance, EFI_PEI_PPI_DESCRIPTOR **PpiDescriptor, void **Ppi);

// The head of the PEI services table. The real table goes on; nothing past NotifyPpi is
// used here, so nothing past it is declared.
struct EFI_PEI_SERVICES {
  EFI_TABLE_HEADER Hdr;
  void *InstallPpi;
  void *ReInstallPpi;
  EFI_PEI_LOCATE_PPI LocatePpi;
  void *NotifyPpi;
};
static_assert(offsetof(EFI_PEI_SERVICES, LocatePpi) == 24 + 2 * sizeof(void *));
#if defined(__i386__)
static_assert(offsetof(EFI_PEI_SERVICES, InstallPpi) == 0x18);
static_assert(offsetof(EFI_PEI_SERVICES, LocatePpi) == 0x20);
#endif

typedef UINT8(EFIAPI *PCD_PPI_GET8)(UINTN TokenNumber);
typedef UINT64(EFIAPI *PCD_PPI_GET64)(UINTN TokenNumber);
typedef void *(EFIAPI *PCD_PPI_GET_POINTER)(UINTN TokenNumber);
typedef EFI_STATUS(EFIAPI *PCD_PPI_SET8)(UINTN TokenNumber, UINT8 Value);

// Configuration-store PPI: a table of function pointers, token number first in every call.
// Slots this library does not call are opaque so that the offsets come out right.
struct PCD_PPI {
  void *SetSku;
  PCD_PPI_GET8 Get8;
  void *Get16;
  void *Get32;
  PCD_PPI_GET64 Get64;
  PCD_PPI_GET_POINTER GetPtr;
  void *GetBool;
  void *GetSize;
  void *ExVariants[7];
  PCD_PPI_SET8 Set8;
};
static_assert(offsetof(PCD_PPI, Get8) == 1 * sizeof(void *));
static_assert(offsetof(PCD_PPI, Get64) == 4 * sizeof(void *));
static_assert(offsetof(PCD_PPI, GetPtr) == 5 * sizeof(void *));
static_assert(offsetof(PCD_PPI, Set8) == 15 * sizeof(void *));
#if defined(__i386__)
static_assert(offsetof(PCD_PPI, Get8) == 0x04 && offsetof(PCD_PPI, Get64) == 0x10);
static_assert(offsetof(PCD_PPI, GetPtr) == 0x14 && offsetof(PCD_PPI, Set8) == 0x3C);
#endif

// 06E81C58-4AD7-44BC-8390-F10265F72480
inline constexpr EFI_GUID PcdPpiGuid = {0x06E81C58, 0x4AD7, 0x44BC, {0x83, 0x90, 0xF1, 0x02, 0x65, 0xF7, 0x24, 0x80}};
