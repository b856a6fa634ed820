// Marks for QEMU's memory trace, written to a port nothing on q35 decodes:
// the host (e2e/host/CallTrace.py) reads them from the trace to cut out the
// test's own accesses, to place the driver's direct clock and bank accesses
// among its calls, and to take each recorded call with its answer even when
// the boot never reaches its report (a boot stopped for the hang test).
//
// A mark is one 32-bit write: the mark in bits 24-31, the number of 32-bit
// words that follow it in bits 16-23, and a value of its own in bits 0-15.
#pragma once
#include "e2e/guest/PortIo.h"

constexpr UINT16 TRACE_MARK_PORT = 0xE0;

enum TRACE_MARK : UINT8 {
  TraceCall = 0x01,             // a recorded call: Op | Phase << 8; words A, B, C
  TraceAddSsdtBegin = 0x02,     // AddSsdtTable called: the table's index
  TraceNameOffered = 0x03,      // a name the callback changed: its address, 12 bytes before, 12 after
  TraceTableBase = 0x04,        // the buffer of the table being loaded: its index; word the address
  TraceBoot = 0x08,             // the test's first image of a boot starts
  TraceQuietBegin = 0x10,       // the test's own port accesses begin
  TraceQuietEnd = 0x11,
  TraceHookBegin = 0x20,        // an earlier phase's line through the breadcrumb hook
  TraceHookEnd = 0x21,
  TraceEntryBegin = 0x30,       // the driver's entry is about to run
  TraceEntryEnd = 0x31,         // it returned: the status's low 16 bits, the whole status after
  TraceReadyToBoot = 0x40,      // ready-to-boot is being signalled
  TraceExitBootServices = 0x41, // exit-boot-services is being signalled
  TraceDone = 0x4F,             // the driver's last phase is over
};

inline VOID TraceMark(TRACE_MARK Mark, UINT16 Value = 0, const UINT32 *Words = nullptr, UINT8 Count = 0) {
  PortWrite32(TRACE_MARK_PORT, ((UINT32)Mark << 24) | ((UINT32)Count << 16) | Value);
  for (UINT8 I = 0; I < Count; I++) {
    PortWrite32(TRACE_MARK_PORT, Words[I]);
  }
}

// The test's own accesses to the clock and the bank, between quiet marks.
struct TRACE_QUIET {
  TRACE_QUIET() { TraceMark(TraceQuietBegin); }
  ~TRACE_QUIET() { TraceMark(TraceQuietEnd); }
};
