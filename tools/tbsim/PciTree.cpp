// Replaying the bus-number writes of a run and drawing the PCI tree.
#include "PciTree.h"

#include <cstdio>

#include "sim/TextRules.h"

namespace tbsim {

namespace {

using textrules::HexByteText;

// The line buffer works as lspci's does: once a line is printed, its text
// becomes spaces except for the branch marks, which become '|', so that the
// next sibling can be written at the same column.
class TreePrinter {
 public:
  TreePrinter(const BusNumbering &N, const std::vector<TreeNote> &Notes) : N_(N), Notes_(Notes) {}

  std::string Draw() {
    const auto &Roots = N_.Start.Roots();
    if (Roots.empty()) return "(no PCI devices)\n";
    if (Roots.size() == 1) {
      const auto &[Bus, Devices] = *Roots.begin();
      DrawRoot(Bus, Devices, "");
    } else {
      // Several root buses: each hangs off a common trunk.
      Line_ = "-";
      size_t Pos = Line_.size();
      size_t Left = Roots.size();
      for (const auto &[Bus, Devices] : Roots) {
        Line_.resize(Pos);
        Line_ += --Left ? "+-" : "\\-";
        DrawRoot(Bus, Devices, Line_);
      }
    }
    return Out_;
  }

 private:
  struct Where {
    const sim::PciNode *Start, *Predicted, *Probe;
  };

  void DrawRoot(uint8_t Bus, const std::vector<sim::PciNode> &Devices, const std::string &Prefix) {
    Line_ = Prefix + (Prefix.empty() ? "-" : "") + "[0000:" + HexByteText(Bus) + "]";
    RootBus_ = Bus;
    Path_.clear();
    std::vector<Where> Children;
    for (size_t I = 0; I < Devices.size(); I++) Children.push_back(Child(Bus, nullptr, I));
    DrawBus(Children);
  }

  // The same function in the three snapshots, found by position: the
  // snapshots all come from one board, so their trees have one shape.
  Where Child(uint8_t RootBus, const Where *Parent, size_t Index) const {
    auto Pick = [&](const sim::PciConfigSpace &Space, const sim::PciNode *ParentNode) {
      const std::vector<sim::PciNode> &List = ParentNode ? ParentNode->Behind : Space.Roots().at(RootBus);
      return &List[Index];
    };
    return Where{Pick(N_.Start, Parent ? Parent->Start : nullptr),
                 Pick(N_.Predicted, Parent ? Parent->Predicted : nullptr),
                 Pick(N_.Probe, Parent ? Parent->Probe : nullptr)};
  }

  // A bus: "---" before a single function, else "-+-" and "-\-" branches.
  void DrawBus(const std::vector<Where> &Children) {
    if (Children.empty()) {
      AppendNotes();
      PrintLine();
      return;
    }
    Line_ += "-";
    size_t Pos = Line_.size();
    if (Children.size() == 1) {
      Line_ += "--";
      DrawDevice(Children[0]);
    } else {
      for (size_t I = 0; I < Children.size(); I++) {
        Line_.resize(Pos);
        Line_ += I + 1 < Children.size() ? "+-" : "\\-";
        DrawDevice(Children[I]);
      }
    }
  }

  void DrawDevice(const Where &W) {
    const sim::PciNode &Node = *W.Start;
    Path_.emplace_back(Node.Dev, Node.Fn);
    char Slot[8];
    std::snprintf(Slot, sizeof Slot, "%02x.%x", Node.Dev, Node.Fn);
    Line_ += Slot;
    if (Node.IsBridgeForRouting() && (!Node.Behind.empty() || Shown(W)->Secondary() != 0)) {
      const sim::PciNode &Regs = *Shown(W);
      uint8_t S = Regs.Secondary(), U = Regs.Subordinate();
      if (S == 0) {
        Line_ += "-[--]-";
      } else if (S == U) {
        Line_ += "-[" + HexByteText(S) + "]-";
      } else {
        Line_ += "-[" + HexByteText(S) + "-" + HexByteText(U) + "]-";
      }
      std::vector<Where> Children;
      for (size_t I = 0; I < Node.Behind.size(); I++) Children.push_back(Child(RootBus_, &W, I));
      // A bridge with devices behind it has no line of its own: its notes
      // go at the end of the line that shows it.
      if (!Children.empty()) Pending_ += NotesHere();
      DrawBus(Children);
    } else {
      uint32_t Id = Node.Read32(0x00);
      char Ids[16];
      std::snprintf(Ids, sizeof Ids, "  %04x:%04x", Id & 0xFFFF, Id >> 16);
      Line_ += Ids;
      AppendNotes();
      PrintLine();
    }
    Path_.pop_back();
  }

  // The registers to show for a function: the probe's for the root port
  // (the only bridge the probe programs), else the prediction's.
  const sim::PciNode *Shown(const Where &W) const {
    if (N_.HasProbe && W.Probe->CurrentBus() != W.Start->CurrentBus()) return W.Probe;
    if (N_.HasPrediction) return W.Predicted;
    return W.Start;
  }

  std::string NotesHere() const {
    std::string Text;
    for (const TreeNote &Note : Notes_) {
      if (Note.RootBus == RootBus_ && Note.Path == Path_) Text += "  " + Note.Text;
    }
    return Text;
  }

  void AppendNotes() { Line_ += NotesHere(); }

  void PrintLine() {
    Out_ += Line_ + Pending_ + "\n";
    Pending_.clear();
    for (char &C : Line_) C = (C == '+' || C == '|') ? '|' : ' ';
  }

  const BusNumbering &N_;
  const std::vector<TreeNote> &Notes_;
  std::string Line_;
  std::string Out_;
  std::string Pending_;  // notes of bridges whose line is still being drawn
  uint8_t RootBus_ = 0;
  std::vector<std::pair<uint8_t, uint8_t>> Path_;
};

}  // namespace

std::string LspciTree(const BusNumbering &Numbering, const std::vector<TreeNote> &Notes) {
  return TreePrinter(Numbering, Notes).Draw();
}

std::vector<std::string> BusRegisterChanges(const sim::PciConfigSpace &Start, const sim::PciConfigSpace &Final) {
  std::vector<std::array<uint8_t, 3>> Before;
  std::vector<std::string> Names;
  Start.ForEachFunction([&](const std::string &Where, const sim::PciNode &Node) {
    Names.push_back(Where);
    Before.push_back(Node.CurrentBus());
  });
  std::vector<std::string> Changes;
  size_t I = 0;
  auto Regs = [](const std::array<uint8_t, 3> &R) {
    return "[" + HexByteText(R[0]) + " " + HexByteText(R[1]) + " " + HexByteText(R[2]) + "]";
  };
  Final.ForEachFunction([&](const std::string &, const sim::PciNode &Node) {
    if (Node.CurrentBus() != Before[I]) {
      Changes.push_back(Names[I] + " " + Regs(Node.CurrentBus()) + ", was " + Regs(Before[I]));
    }
    I++;
  });
  return Changes;
}

}  // namespace tbsim
