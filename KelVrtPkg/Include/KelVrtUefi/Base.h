// Base types, calling convention and variable argument lists of our small
// UEFI layer. Both builds use the Microsoft x64 convention for EFIAPI, so
// function tables and argument lists match what firmware passes.
//
// A public header of the package, for C11 and C++: inside the firmware kit,
// where the kit's Base.h came first (through <Uefi.h> or <PiDxe.h>), the
// kit's own types, EFIAPI, OFFSET_OF, TRUE, FALSE, NULL and VA_LIST stand and
// this header only adds KEL_VRT_STATIC_ASSERT and the two mode macros.
#ifndef KEL_VRT_UEFI_BASE_H_
#define KEL_VRT_UEFI_BASE_H_

// The kit's MdePkg Base.h guards itself with __BASE_H__.
#if defined(__BASE_H__)
#define KEL_VRT_IN_KIT 1
#endif

// The project's own C++ build: constexpr constants and inline helpers that
// a C includer, or a module of the kit, never sees.
#if defined(__cplusplus) && !defined(KEL_VRT_IN_KIT)
#define KEL_VRT_CXX 1
#endif

// A compile-time check, in either language.
#ifdef __cplusplus
#define KEL_VRT_STATIC_ASSERT(Expression, Message) static_assert(Expression, Message)
#else
#define KEL_VRT_STATIC_ASSERT(Expression, Message) _Static_assert(Expression, Message)
#endif

#ifndef KEL_VRT_IN_KIT
typedef unsigned char UINT8;
typedef unsigned short UINT16;
typedef unsigned int UINT32;
typedef unsigned long long UINT64;
typedef signed char INT8;
typedef short INT16;
typedef int INT32;
typedef long long INT64;
typedef UINT64 UINTN;
typedef INT64 INTN;
typedef unsigned char BOOLEAN;
typedef char CHAR8;
typedef unsigned short CHAR16;
typedef void VOID;

KEL_VRT_STATIC_ASSERT(sizeof(UINT16) == 2 && sizeof(UINT32) == 4 && sizeof(UINT64) == 8, "fixed-width types");
KEL_VRT_STATIC_ASSERT(sizeof(UINTN) == sizeof(void *), "UINTN is pointer-sized");

#define TRUE ((BOOLEAN)1)
#define FALSE ((BOOLEAN)0)
#ifndef NULL
#ifdef __cplusplus
#define NULL nullptr
#else
#define NULL ((VOID *)0)
#endif
#endif

#define EFIAPI __attribute__((ms_abi))

typedef __builtin_ms_va_list VA_LIST;
#define VA_START(Marker, Parameter) __builtin_ms_va_start(Marker, Parameter)
#define VA_ARG(Marker, Type) __builtin_va_arg(Marker, Type)
#define VA_END(Marker) __builtin_ms_va_end(Marker)
#define VA_COPY(Dest, Start) __builtin_ms_va_copy(Dest, Start)

#define OFFSET_OF(Type, Field) __builtin_offsetof(Type, Field)
// For our own code only: the kit's PACKED is empty, so the public headers
// pack with #pragma pack.
#define PACKED __attribute__((packed))
#endif  // !KEL_VRT_IN_KIT

#endif  // KEL_VRT_UEFI_BASE_H_
