#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// The parse tree of a template. Positions are byte offsets into the template text; String() gives
// a node's text as the engine quotes it in error messages.
namespace keyvera::templates::parse {

enum class NodeType {
  kText,
  kAction,
  kIf,
  kRange,
  kWith,
  kList,
  kBreak,
  kContinue,
  kPipe,
  kCommand,
  kIdentifier,
  kField,
  kVariable,
  kChain,
  kDot,
  kNil,
  kBool,
  kNumber,
  kString,
  kElse,
  kEnd,
};

struct Node {
  Node(NodeType t, std::size_t p) : type(t), pos(p) {}
  virtual ~Node() = default;
  virtual std::string String() const = 0;
  NodeType type;
  std::size_t pos;
};

using NodePtr = std::unique_ptr<Node>;

struct ListNode : Node {
  explicit ListNode(std::size_t p) : Node(NodeType::kList, p) {}
  std::string String() const override;
  std::vector<NodePtr> nodes;
};

struct TextNode : Node {
  TextNode(std::size_t p, std::string t) : Node(NodeType::kText, p), text(std::move(t)) {}
  std::string String() const override { return text; }
  std::string text;
};

struct VariableNode : Node {
  VariableNode(std::size_t p, std::vector<std::string> i)
      : Node(NodeType::kVariable, p), ident(std::move(i)) {}
  std::string String() const override;
  std::vector<std::string> ident;  // "$x", then field names
  std::size_t slot = 0;            // of the field names (see Tree::slots)
};

struct CommandNode : Node {
  explicit CommandNode(std::size_t p) : Node(NodeType::kCommand, p) {}
  std::string String() const override;
  std::vector<NodePtr> args;
};

struct PipeNode : Node {
  PipeNode(std::size_t p, int l) : Node(NodeType::kPipe, p), line(l) {}
  std::string String() const override;
  int line;
  bool isAssign = false;
  std::vector<std::unique_ptr<VariableNode>> decl;
  std::vector<std::unique_ptr<CommandNode>> cmds;
};

struct ActionNode : Node {
  ActionNode(std::size_t p, std::unique_ptr<PipeNode> pp)
      : Node(NodeType::kAction, p), pipe(std::move(pp)) {}
  std::string String() const override { return "{{" + pipe->String() + "}}"; }
  std::unique_ptr<PipeNode> pipe;
};

// if, range and with.
struct BranchNode : Node {
  BranchNode(NodeType t, std::size_t p) : Node(t, p) {}
  std::string String() const override;
  std::unique_ptr<PipeNode> pipe;
  std::unique_ptr<ListNode> list;
  std::unique_ptr<ListNode> elseList;  // may be null
};

struct SimpleNode : Node {
  SimpleNode(NodeType t, std::size_t p) : Node(t, p) {}
  std::string String() const override;
};

struct IdentifierNode : Node {
  IdentifierNode(std::size_t p, std::string i)
      : Node(NodeType::kIdentifier, p), ident(std::move(i)) {}
  std::string String() const override { return ident; }
  std::string ident;
};

struct FieldNode : Node {
  FieldNode(std::size_t p, std::vector<std::string> i)
      : Node(NodeType::kField, p), ident(std::move(i)) {}
  std::string String() const override;
  std::vector<std::string> ident;
  std::size_t slot = 0;
};

struct ChainNode : Node {
  ChainNode(std::size_t p, NodePtr n) : Node(NodeType::kChain, p), node(std::move(n)) {}
  std::string String() const override;
  NodePtr node;
  std::vector<std::string> field;
  std::size_t slot = 0;
};

struct BoolNode : Node {
  BoolNode(std::size_t p, bool v) : Node(NodeType::kBool, p), value(v) {}
  std::string String() const override { return value ? "true" : "false"; }
  bool value;
};

struct NumberNode : Node {
  NumberNode(std::size_t p, std::string t) : Node(NodeType::kNumber, p), text(std::move(t)) {}
  std::string String() const override { return text; }
  bool isInt = false;
  bool isUint = false;
  bool isFloat = false;
  bool isChar = false;
  std::int64_t intValue = 0;
  std::uint64_t uintValue = 0;
  double floatValue = 0;
  std::string text;
};

struct StringNode : Node {
  StringNode(std::size_t p, std::string q, std::string t)
      : Node(NodeType::kString, p), quoted(std::move(q)), text(std::move(t)) {}
  std::string String() const override { return quoted; }
  std::string quoted;
  std::string text;
};

// One parsed template: its root list and the text it was parsed from (for error positions).
struct Tree {
  std::string name;
  std::string text;
  std::unique_ptr<ListNode> root;
  // Every field name of a field, variable or chain node has its own index below `slots`,
  // numbered from the node's `slot`, where an execution keeps what the name resolved to.
  std::size_t slots = 0;
};

// How deep {{if}}, {{range}}, {{with}} and parenthesized pipelines may nest, together. Far above
// what any format needs, and low enough that every recursion over the tree stays well inside the
// stack of a sanitized build.
inline constexpr int kMaxDepth = 1000;

// Parses `text`; `hasFunction` tells which function names exist. Throws base::Error with the
// engine's texts ("template: NAME:LINE: ...").
std::unique_ptr<Tree> Parse(std::string name, std::string_view text,
                            const std::function<bool(std::string_view)>& hasFunction);

// "NAME:LINE:COL" of a node and the node's text, for execution errors.
std::string ErrorLocation(const Tree& tree, const Node& node);

// Go's strconv.Unquote for "..." and `...` texts; nullopt-like failure reported by a false result.
bool Unquote(std::string_view quoted, std::string& out);

}  // namespace keyvera::templates::parse
