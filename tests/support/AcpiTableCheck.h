// Checks built or patched SSDTs with the ACPI tools: the disassembler must
// read them, and the AML interpreter must load them with a test DSDT and
// show the names and values a board expects.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#ifndef TB_SOURCE_DIR
#error "TB_SOURCE_DIR must name the source tree"
#endif

namespace tbtest {

namespace fs = std::filesystem;

struct ToolRun {
  int ExitCode = -1;
  std::string Output;  // stdout and stderr together
};

inline std::string ShellQuote(const std::string &Text) {
  std::string Quoted = "'";
  for (char Char : Text) {
    if (Char == '\'') {
      Quoted += "'\\''";
    } else {
      Quoted += Char;
    }
  }
  return Quoted + "'";
}

inline ToolRun RunTool(const std::string &Command) {
  ToolRun Run;
  FILE *Pipe = popen((Command + " 2>&1").c_str(), "r");
  if (Pipe == nullptr) {
    return Run;
  }
  char Chunk[4096];
  size_t Count;
  while ((Count = fread(Chunk, 1, sizeof(Chunk), Pipe)) > 0) {
    Run.Output.append(Chunk, Count);
  }
  int Status = pclose(Pipe);
  Run.ExitCode = WIFEXITED(Status) ? WEXITSTATUS(Status) : -1;
  return Run;
}

// The checks never skip: a missing tool is a failure that says what to install.
inline ::testing::AssertionResult AcpiToolsPresent() {
  for (const char *Tool : {"iasl", "acpiexec"}) {
    if (RunTool(std::string("command -v ") + Tool).ExitCode != 0) {
      return ::testing::AssertionFailure() << Tool << " not found: install the Debian package acpica-tools";
    }
  }
  return ::testing::AssertionSuccess();
}

inline fs::path MakeTempDir(const std::string &Tag) {
  std::string Pattern = (fs::temp_directory_path() / ("tb-" + Tag + "-XXXXXX")).string();
  if (mkdtemp(Pattern.data()) == nullptr) {
    throw std::runtime_error("mkdtemp failed for " + Pattern);
  }
  return Pattern;
}

inline std::vector<uint8_t> ReadFileBytes(const fs::path &Path) {
  std::ifstream File(Path, std::ios::binary);
  return {std::istreambuf_iterator<char>(File), std::istreambuf_iterator<char>()};
}

inline std::string ReadFileText(const fs::path &Path) {
  std::ifstream File(Path);
  return {std::istreambuf_iterator<char>(File), std::istreambuf_iterator<char>()};
}

inline void WriteFileBytes(const fs::path &Path, const std::vector<uint8_t> &Bytes) {
  std::ofstream File(Path, std::ios::binary);
  File.write(reinterpret_cast<const char *>(Bytes.data()), static_cast<std::streamsize>(Bytes.size()));
}

// The header's checksum byte (offset 9) makes the whole table sum to zero.
inline void FixAcpiChecksum(std::vector<uint8_t> &Table) {
  if (Table.size() < 10) {
    return;
  }
  Table[9] = 0;
  uint8_t Sum = 0;
  for (uint8_t Byte : Table) {
    Sum = static_cast<uint8_t>(Sum + Byte);
  }
  Table[9] = static_cast<uint8_t>(-Sum);
}

// Disassembles Aml into Dir; the ASL text goes to *Asl when given.
inline ::testing::AssertionResult Disassembles(const fs::path &Aml, const fs::path &Dir, std::string *Asl = nullptr) {
  fs::path Prefix = Dir / (Aml.stem().string() + "-dis");
  ToolRun Run = RunTool("iasl -p " + ShellQuote(Prefix.string()) + " -d " + ShellQuote(Aml.string()));
  fs::path Dsl = Prefix.string() + ".dsl";
  if (Run.ExitCode != 0 || !fs::exists(Dsl) || Run.Output.find("Error") != std::string::npos) {
    return ::testing::AssertionFailure() << "iasl -d " << Aml << " failed (exit " << Run.ExitCode << "):\n"
                                         << Run.Output;
  }
  if (Asl != nullptr) {
    *Asl = ReadFileText(Dsl);
  }
  return ::testing::AssertionSuccess();
}

// The NameSegs of a disassembly, in text order: every all-capital name or
// dotted path outside comments and strings, its segments padded to four
// characters as AML holds them.
inline std::vector<std::string> NameSegsOfAsl(const std::string &Asl) {
  std::string Code;
  for (size_t Pos = 0; Pos < Asl.size();) {
    if (Asl.compare(Pos, 2, "/*") == 0) {
      size_t End = Asl.find("*/", Pos + 2);
      Pos = End == std::string::npos ? Asl.size() : End + 2;
      Code += ' ';
    } else if (Asl.compare(Pos, 2, "//") == 0) {
      Pos = Asl.find('\n', Pos);
      Pos = Pos == std::string::npos ? Asl.size() : Pos;
    } else if (Asl[Pos] == '"') {
      size_t End = Asl.find('"', Pos + 1);
      Pos = End == std::string::npos ? Asl.size() : End + 1;
      Code += ' ';
    } else {
      Code += Asl[Pos++];
    }
  }
  // The DefinitionBlock line's strings are gone; what remains of it are keywords and numbers.
  std::vector<std::string> Segs;
  static const std::regex Word(R"([A-Za-z0-9_]+(\.[A-Za-z0-9_]+)*)");
  static const std::regex NamePath(R"([A-Z_][A-Z0-9_]{0,3}(\.[A-Z_][A-Z0-9_]{0,3})*)");
  for (auto It = std::sregex_iterator(Code.begin(), Code.end(), Word); It != std::sregex_iterator(); ++It) {
    std::string Token = It->str();
    if (!std::regex_match(Token, NamePath)) {
      continue;
    }
    std::stringstream Parts(Token);
    std::string Seg;
    while (std::getline(Parts, Seg, '.')) {
      Segs.push_back(Seg + std::string(4 - Seg.size(), '_'));
    }
  }
  return Segs;
}

// One evaluation in the interpreter, in list order. Expect, when not empty,
// must appear in what the interpreter prints for it.
struct AcpiEvaluation {
  std::string Path;
  std::string Args;
  std::string Expect;
};

struct AcpiNamespaceExpectations {
  std::vector<std::string> Present;      // full paths, four-character segments: \_SB_.PCI0.GP17._PR0
  std::vector<std::string> Absent;
  std::vector<std::string> ExactlyOnce;  // NameSegs found once in the whole namespace
  std::vector<AcpiEvaluation> Evaluations;
};

// Every path of the interpreter's namespace dump.
inline std::set<std::string> NamespacePaths(const std::string &Output) {
  std::set<std::string> Paths;
  size_t Start = Output.find("ACPI Namespace (from Namespace Root):");
  size_t End = Output.find("Namespace node count", Start);
  if (Start == std::string::npos || End == std::string::npos) {
    return Paths;
  }
  std::stringstream Lines(Output.substr(Start, End - Start));
  std::string Line;
  std::vector<std::string> Stack;
  static const std::regex Entry(R"(^\s*(\d+)\s+([A-Z0-9_]{4})\s)");
  while (std::getline(Lines, Line)) {
    std::smatch Match;
    if (!std::regex_search(Line, Match, Entry)) {
      continue;
    }
    size_t Depth = std::stoul(Match[1].str());
    Stack.resize(Depth);
    Stack.push_back(Match[2].str());
    std::string Path = "\\";
    for (size_t Index = 0; Index < Stack.size(); Index++) {
      Path += (Index ? "." : "") + Stack[Index];
    }
    Paths.insert(Path);
  }
  return Paths;
}

// What the interpreter printed for one evaluation: from its "Evaluating"
// line to the next one.
inline std::string EvaluationBlock(const std::string &Output, size_t Index) {
  size_t Pos = 0;
  for (size_t Seen = 0; Seen <= Index; Seen++) {
    Pos = Output.find("\nEvaluating ", Pos);
    if (Pos == std::string::npos) {
      return {};
    }
    Pos++;
  }
  size_t End = Output.find("\nEvaluating ", Pos);
  return Output.substr(Pos, End == std::string::npos ? std::string::npos : End - Pos);
}

// The one reading of the interpreter's output that every check shares: all
// tables loaded, no error or warning line, each evaluation successful and
// showing what it should, the namespace as expected.
inline ::testing::AssertionResult AcpiExecOutputMatches(const std::string &Output, size_t TablesGiven,
                                                        const AcpiNamespaceExpectations &Expect) {
  std::smatch Match;
  static const std::regex Loaded(R"(ACPI: (\d+) ACPI AML tables successfully acquired and loaded)");
  if (!std::regex_search(Output, Match, Loaded) || std::stoul(Match[1].str()) < TablesGiven) {
    return ::testing::AssertionFailure() << "fewer than " << TablesGiven << " tables loaded:\n" << Output;
  }
  std::stringstream Lines(Output);
  std::string Line;
  while (std::getline(Lines, Line)) {
    for (const char *Bad : {"ACPI Error", "ACPI Exception", "ACPI Warning", "Firmware Error", "Firmware Warning"}) {
      if (Line.rfind(Bad, 0) == 0) {
        return ::testing::AssertionFailure() << "interpreter reports: " << Line << "\n" << Output;
      }
    }
    if (Line.find("Invalid character") != std::string::npos) {
      return ::testing::AssertionFailure() << "interpreter reports: " << Line << "\n" << Output;
    }
  }
  for (size_t Index = 0; Index < Expect.Evaluations.size(); Index++) {
    const AcpiEvaluation &Eval = Expect.Evaluations[Index];
    std::string Block = EvaluationBlock(Output, Index);
    if (Block.rfind("Evaluating " + Eval.Path, 0) != 0 || Block.find("failed with status") != std::string::npos ||
        Block.find("Could not find") != std::string::npos) {
      return ::testing::AssertionFailure() << "evaluation of " << Eval.Path << " failed:\n" << Block;
    }
    if (!Eval.Expect.empty() && Block.find(Eval.Expect) == std::string::npos) {
      return ::testing::AssertionFailure() << "evaluation of " << Eval.Path << " shows no \"" << Eval.Expect
                                           << "\":\n" << Block;
    }
  }
  std::set<std::string> Paths = NamespacePaths(Output);
  if (Paths.empty()) {
    return ::testing::AssertionFailure() << "no namespace dump in:\n" << Output;
  }
  for (const std::string &Path : Expect.Present) {
    if (!Paths.count(Path)) {
      return ::testing::AssertionFailure() << "namespace lacks " << Path << "\n" << Output;
    }
  }
  for (const std::string &Path : Expect.Absent) {
    if (Paths.count(Path)) {
      return ::testing::AssertionFailure() << "namespace still holds " << Path << "\n" << Output;
    }
  }
  for (const std::string &Seg : Expect.ExactlyOnce) {
    size_t Count = 0;
    for (const std::string &Path : Paths) {
      Count += Path.size() >= 4 && Path.compare(Path.size() - 4, 4, Seg) == 0;
    }
    if (Count != 1) {
      return ::testing::AssertionFailure() << Seg << " found " << Count << " times, not once\n" << Output;
    }
  }
  return ::testing::AssertionSuccess();
}

// Compiles the test DSDT with the board's root-bridge and root-port names in
// place of PCI0 and GP17.
inline ::testing::AssertionResult BuildTestDsdt(const std::string &RootBridge, const std::string &RootPort,
                                                const fs::path &Dir, fs::path *Aml) {
  std::string Asl = ReadFileText(fs::path(TB_SOURCE_DIR) / "tests/acpi/TestDsdt.asl");
  if (Asl.empty()) {
    return ::testing::AssertionFailure() << "tests/acpi/TestDsdt.asl not readable";
  }
  Asl = std::regex_replace(Asl, std::regex(R"(\bPCI0\b)"), RootBridge);
  Asl = std::regex_replace(Asl, std::regex(R"(\bGP17\b)"), RootPort);
  fs::path Source = Dir / "TestDsdt.asl";
  std::ofstream(Source) << Asl;
  ToolRun Run = RunTool("iasl -p " + ShellQuote((Dir / "TestDsdt").string()) + " " + ShellQuote(Source.string()));
  if (Run.ExitCode != 0) {
    return ::testing::AssertionFailure() << "iasl could not build the test DSDT:\n" << Run.Output;
  }
  *Aml = Dir / "TestDsdt.aml";
  return ::testing::AssertionSuccess();
}

// Loads the tables after Dsdt in the interpreter, dumps the namespace, runs
// the evaluations and checks the output.
inline ::testing::AssertionResult AcpiTablesLoad(const fs::path &Dsdt, const std::vector<fs::path> &Tables,
                                                 const AcpiNamespaceExpectations &Expect,
                                                 std::string *Output = nullptr) {
  std::string Commands = "namespace";
  for (const AcpiEvaluation &Eval : Expect.Evaluations) {
    Commands += "; evaluate " + Eval.Path + (Eval.Args.empty() ? "" : " " + Eval.Args);
  }
  Commands += "; quit";
  // -dt: the interpreter runs each Notify's handler on a thread of its own
  // and does not wait for it at exit; with allocation tracking on, a handler
  // still queued then (a loaded machine) is reported as an "ACPI Error" about
  // its leaked state, which says nothing of the tables.
  std::string Command = "acpiexec -dt -b " + ShellQuote(Commands) + " " + ShellQuote(Dsdt.string());
  for (const fs::path &Table : Tables) {
    Command += " " + ShellQuote(Table.string());
  }
  ToolRun Run = RunTool(Command);
  if (Output != nullptr) {
    *Output = Run.Output;
  }
  if (Run.ExitCode != 0) {
    return ::testing::AssertionFailure() << "acpiexec exited with " << Run.ExitCode << ":\n" << Run.Output;
  }
  return AcpiExecOutputMatches(Run.Output, Tables.size() + 1, Expect);
}

// What a board's patched Thunderbolt tables must show.
struct ThunderboltExpectations {
  std::string RootBridge = "PCI0";  // PCI0, or the board's name for it with several root bridges
  std::string RootPort = "GP17";    // the platform's name for the root port (GPPX unless renamed)
  std::string EventMethod;          // _Lxx or SPxx under \_GPE; empty when XL11 stays
  std::string QueryMethods[2];      // _Qxx pair under the EC when the query-event table is loaded
  bool Rtd3 = false;                // runtime D3 on: the runtime-D3 table is loaded and named
  std::array<uint8_t, 4> M334 = {}; // port tag, device, function, secondary bus (zero without runtime D3)
};

inline std::string IntegerText(uint64_t Value) {
  char Text[40];
  snprintf(Text, sizeof(Text), "[Integer] = %016llX", static_cast<unsigned long long>(Value));
  return Text;
}

inline AcpiNamespaceExpectations ThunderboltNamespace(const ThunderboltExpectations &Board) {
  AcpiNamespaceExpectations Expect;
  const std::string Bridge = "\\_SB_." + Board.RootBridge;
  const std::string Port = Bridge + "." + Board.RootPort;
  const std::string Ec = Bridge + ".LPC0.EC0_";
  const bool QEvent = !Board.QueryMethods[0].empty();

  Expect.Present = {Port + ".M334", Port + "._S0W", Port + ".TBTC", Ec + ".ECM0"};
  Expect.Absent = {Bridge + ".GPPX", Ec + ".M042"};
  if (Board.RootBridge != "PCI0") {
    Expect.Absent.push_back("\\_SB_.PCI0");
  }
  Expect.ExactlyOnce = {"_S0W"};
  Expect.Present.push_back("\\_GPE." + (Board.EventMethod.empty() ? std::string("XL11") : Board.EventMethod));
  if (!Board.EventMethod.empty()) {
    Expect.Absent.push_back("\\_GPE.XL11");
  }
  if (QEvent) {
    Expect.Present.insert(Expect.Present.end(), {Ec + "." + Board.QueryMethods[0], Ec + "." + Board.QueryMethods[1]});
    Expect.Absent.insert(Expect.Absent.end(), {Ec + ".XQ51", Ec + ".XQ52"});
  }
  const char *Rtd3Names[] = {"_PR0", "_PR3", "_DSD", "_RMV", "_DSW", "_PRW"};
  const char *Rtd3Placeholders[] = {"XPR0", "XPR3", "XDSD", "XRMV", "XDSW", "XPRW", "XS0W"};
  for (const char *Name : Rtd3Names) {
    (Board.Rtd3 ? Expect.Present : Expect.Absent).push_back(Port + "." + Name);
  }
  if (Board.Rtd3) {
    Expect.Present.push_back(Port + ".YS0W");
    for (const char *Name : Rtd3Placeholders) {
      Expect.Absent.push_back(Port + "." + Name);
    }
  } else {
    Expect.Absent.push_back(Port + ".YS0W");
  }

  char M334[32];
  snprintf(M334, sizeof(M334), "0000: %02X %02X %02X %02X", Board.M334[0], Board.M334[1], Board.M334[2],
           Board.M334[3]);
  uint64_t Location = (uint64_t{Board.M334[3]} << 16) | (uint64_t{Board.M334[1]} << 8) | Board.M334[2];
  Expect.Evaluations = {
      {Port + ".M334", "", M334},
      {Port + ".TBLC", "", IntegerText(Location)},
      {Port + "._S0W", "", IntegerText(Board.Rtd3 ? 4 : 3)},
  };
  // The event methods run through the port's Notify (an unresolved or
  // unnotifiable target fails the evaluation); which device they notify is
  // read from the disassembly (ThunderboltNotifies), not from the
  // interpreter's handler lines, which it prints from threads it gives only
  // 10 ms before going on, so under load they land in a later evaluation's
  // output or not at all.
  if (!Board.EventMethod.empty()) {
    Expect.Evaluations.push_back({"\\_GPE." + Board.EventMethod, "", ""});
    Expect.Evaluations.push_back({Ec + ".ECLC", "", IntegerText(0x11)});
  }
  if (QEvent) {
    Expect.Evaluations.push_back({Ec + "." + Board.QueryMethods[0], "", ""});
    Expect.Evaluations.push_back({Ec + ".ECLC", "", IntegerText(0x51)});
    Expect.Evaluations.push_back({Ec + "." + Board.QueryMethods[1], "", ""});
    Expect.Evaluations.push_back({Ec + ".ECLC", "", IntegerText(0x52)});
  }
  if (Board.Rtd3) {
    const std::string Power = Port + ".TBPR";
    Expect.Evaluations.insert(Expect.Evaluations.end(), {
        {Port + "._PR0", "", "Name TBPR Power"},
        {Port + "._PR3", "", "Name TBPR Power"},
        {Port + "._PRW", "", IntegerText(0x11)},
        {Port + "._DSD", "", "\"HotPlugSupportInD3\""},
        {Port + "._RMV", "", IntegerText(1)},
        {Port + "._DSW", "1 0 0", ""},
        {Port + ".TBWK", "", IntegerText(1)},
        {Power + "._OFF", "", ""},
        {Power + "._STA", "", IntegerText(0)},
        // The string names the placeholder: strings are never patched.
        {Power + "._ON", "", "\"GPPX TBPR _ON, bus \""},
        {Power + "._STA", "", IntegerText(1)},
    });
  }
  return Expect;
}

// Each Notify statement of a disassembly as "target, value", the target's
// segments without their trailing underscores (as the disassembler prints
// them), in text order.
inline std::vector<std::string> NotifyStatements(const std::string &Asl) {
  std::vector<std::string> Found;
  static const std::regex Statement(R"(Notify \(([^,()]+), ([^()]+)\))");
  for (auto It = std::sregex_iterator(Asl.begin(), Asl.end(), Statement); It != std::sregex_iterator(); ++It) {
    std::string Target = std::regex_replace((*It)[1].str(), std::regex(R"(_+(\.|$))"), "$1");
    Found.push_back(Target + ", " + (*It)[2].str());
  }
  return Found;
}

// What the patched tables must notify, in table order: the root port with a
// bus check from the hot-plug method of the Thunderbolt table, and with a
// device wake from the second query method.
inline std::vector<std::string> ThunderboltNotifies(const ThunderboltExpectations &Board) {
  auto Trim = [](std::string Seg) { return Seg.erase(Seg.find_last_not_of('_') + 1); };
  std::string Port = "\\_SB." + Trim(Board.RootBridge) + "." + Trim(Board.RootPort);
  std::vector<std::string> Notifies = {Port + ", Zero"};
  if (!Board.QueryMethods[0].empty()) {
    Notifies.push_back(Port + ", 0x02");
  }
  return Notifies;
}

// The tables a simulated boot wrote with --ssdt-out, in the order the driver
// installs them; a table the run did not install has no file and is left out.
inline std::vector<fs::path> InstalledSsdtFiles(const fs::path &Dir) {
  std::vector<fs::path> Files;
  for (const char *Guid : {"2BB5FD7A-5C26-4B8C-8BF3-6A98BDA10FBB", "F5693339-C6EA-438A-8B61-BBD4E6139B2B",
                           "4680339A-509A-4241-B3D3-E611D05098BB"}) {
    fs::path File = Dir / (std::string(Guid) + ".aml");
    if (fs::exists(File)) {
      Files.push_back(File);
    }
  }
  return Files;
}

// The end check of a board's patched tables (Thunderbolt table first, then
// the query-event and runtime-D3 tables when installed): each disassembles,
// and all load with a test DSDT built for the board's names.
inline ::testing::AssertionResult ThunderboltTablesCheck(const std::vector<fs::path> &Tables,
                                                         const ThunderboltExpectations &Board) {
  ::testing::AssertionResult Tools = AcpiToolsPresent();
  if (!Tools) {
    return Tools;
  }
  fs::path Dir = MakeTempDir("dsdt");
  std::vector<std::string> Notifies;
  for (const fs::path &Table : Tables) {
    std::string Asl;
    ::testing::AssertionResult Read = Disassembles(Table, Dir, &Asl);
    if (!Read) {
      return Read;
    }
    for (const std::string &Notify : NotifyStatements(Asl)) {
      Notifies.push_back(Notify);
    }
  }
  if (Notifies != ThunderboltNotifies(Board)) {
    ::testing::AssertionResult Wrong = ::testing::AssertionFailure();
    Wrong << "the tables notify";
    for (const std::string &Notify : Notifies) {
      Wrong << " (" << Notify << ")";
    }
    Wrong << ", not";
    for (const std::string &Notify : ThunderboltNotifies(Board)) {
      Wrong << " (" << Notify << ")";
    }
    return Wrong;
  }
  fs::path Dsdt;
  ::testing::AssertionResult Built = BuildTestDsdt(Board.RootBridge, Board.RootPort, Dir, &Dsdt);
  if (!Built) {
    return Built;
  }
  ::testing::AssertionResult Loaded = AcpiTablesLoad(Dsdt, Tables, ThunderboltNamespace(Board));
  if (Loaded) {
    fs::remove_all(Dir);
  }
  return Loaded;
}

}  // namespace tbtest
