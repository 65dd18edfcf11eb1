/*
 * Builds a template's tree by recursive descent over the token vector that Lex returns, and turns
 * nodes back into text for messages. Control runs from textOrAction down through action, branch or
 * pipeline, command, operand and term, and each level hands its finished node up to its caller.
 * All levels share one token index, so a level that meets a token it can't use either steps back
 * or throws. {{else}} and {{end}} travel upwards as nodes too, and close the list being read.
 * Faults leave as exceptions, so a caller of Parse gets a whole tree or none.
 */
#include "templates/parse.hpp"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "base/encoding.hpp"
#include "base/error.hpp"
#include "base/sprintf.hpp"
#include "base/strings.hpp"
#include "base/utf8.hpp"
#include "templates/lex.hpp"

namespace keyvera::templates::parse {

// ---- Node texts ----

std::string ListNode::String() const {
  std::string out;
  for (const auto& node : nodes) {
    out += node->String();
  }
  return out;
}

// The first name already carries its dollar sign, so {"$x", "a"} gives "$x.a".
std::string VariableNode::String() const {
  return base::join(ident, ".");
}

std::string CommandNode::String() const {
  std::string out;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (i > 0) {
      out.push_back(' ');
    }
    // PipeNode::String writes no parentheses of its own, so whoever holds a pipe as an operand has
    // to add them.
    if (args[i]->type == NodeType::kPipe) {
      out += "(" + args[i]->String() + ")";
    } else {
      out += args[i]->String();
    }
  }
  return out;
}

std::string PipeNode::String() const {
  std::string out;
  if (!decl.empty()) {
    for (std::size_t i = 0; i < decl.size(); ++i) {
      if (i > 0) {
        out += ", ";
      }
      out += decl[i]->String();
    }
    out += " := ";
  }
  for (std::size_t i = 0; i < cmds.size(); ++i) {
    if (i > 0) {
      out += " | ";
    }
    out += cmds[i]->String();
  }
  return out;
}

// An {{else if}} comes out in its nested form, with an {{end}} for each level, because the tree
// holds it as an inner branch in elseList.
std::string BranchNode::String() const {
  const char* name = type == NodeType::kIf ? "if" : type == NodeType::kRange ? "range" : "with";
  std::string out = "{{" + std::string(name) + " " + pipe->String() + "}}" + list->String();
  if (elseList) {
    out += "{{else}}" + elseList->String();
  }
  return out + "{{end}}";
}

std::string SimpleNode::String() const {
  switch (type) {
    case NodeType::kBreak:
      return "{{break}}";
    case NodeType::kContinue:
      return "{{continue}}";
    case NodeType::kDot:
      return ".";
    case NodeType::kNil:
      return "nil";
    case NodeType::kElse:
      return "{{else}}";
    case NodeType::kEnd:
      return "{{end}}";
    // The parser builds SimpleNodes with the six types above only.
    default:
      return "?";
  }
}

std::string FieldNode::String() const {
  std::string out;
  // Names are stored without their dot, so each gets one back here: {"a", "b"} gives ".a.b".
  for (const auto& id : ident) {
    out += "." + id;
  }
  return out;
}

std::string ChainNode::String() const {
  std::string out = node->type == NodeType::kPipe ? "(" + node->String() + ")" : node->String();
  for (const auto& f : field) {
    out += "." + f;
  }
  return out;
}

// Lines count from 1 and columns from 0, in bytes. In the text "ab\ncd" position 4 has its last
// newline at 2, so the column is 4 - 3 = 1 and the result ends in ":2:1".
std::string ErrorLocation(const Tree& tree, const Node& node) {
  // Clamping keeps substr from throwing on a position past the end of the text.
  const std::size_t pos = std::min(node.pos, tree.text.size());
  const std::string_view before = std::string_view(tree.text).substr(0, pos);
  const std::size_t lastNewline = before.rfind('\n');
  std::size_t column = pos;
  if (lastNewline != std::string_view::npos) {
    column = pos - (lastNewline + 1);
  }
  int line = 1;
  for (char c : before) {
    line += c == '\n' ? 1 : 0;
  }
  return base::sprintf("%s:%d:%d", tree.name, line, column);
}

namespace {

// ---- Numbers ----

// Go's integer literal rules (base prefixes, underscores between digits); false when not one.
bool parseInteger(std::string_view text, bool& negative, std::uint64_t& magnitude) {
  negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  int base = 10;
  bool prefixed = false;
  if (text.size() > 1 && text[0] == '0') {
    // Setting bit 0x20 folds upper case to lower, so 0X and 0x are read alike.
    const char p = static_cast<char>(text[1] | 0x20);
    if (p == 'x' || p == 'o' || p == 'b') {
      base = p == 'x' ? 16 : p == 'o' ? 8 : 2;
      text.remove_prefix(2);
      prefixed = true;
    } else {
      // A bare leading zero means octal: "017" is 15. "0.5" takes this path too, fails at its dot,
      // and is then read as a float by fillNumber.
      base = 8;
      text.remove_prefix(1);
      prefixed = true;
    }
  }
  if (text.empty() && !prefixed) {
    return false;
  }
  magnitude = 0;
  bool any = false;
  for (char c : text) {
    if (c == '_') {
      continue;
    }
    const int d = base::hexDigitValue(c);
    // One digit lookup serves all bases; the upper bound turns away a 9 in octal, or the p of a
    // hex float such as 0x1p4.
    if (d < 0 || d >= base) {
      return false;
    }
    // Tests for overflow before multiplying, since unsigned arithmetic would wrap silently. In
    // base 10 with magnitude 1844674407370955161, a next digit 5 still fits and gives the 64-bit
    // maximum, while 6 lowers the limit to ...160 and is refused.
    if (magnitude > (std::numeric_limits<std::uint64_t>::max() - static_cast<unsigned>(d)) /
                        static_cast<unsigned>(base)) {
      return false;
    }
    magnitude = magnitude * static_cast<unsigned>(base) + static_cast<unsigned>(d);
    any = true;
  }
  return any || (prefixed && base == 8);
}

// Fills a number node from its literal text; an error text when it is no number.
std::string fillNumber(NumberNode& n, Tok type) {
  const std::string& text = n.text;
  if (type == Tok::kCharConstant) {
    std::string decoded;
    if (!Unquote(text, decoded)) {
      return "invalid syntax";
    }
    const auto d = base::utf8::decodeRune(decoded, 0);
    // A single decoded byte is taken as its own value, so an escaped byte of 0x80 or more, which
    // is not valid UTF-8 alone, keeps its number.
    const std::int64_t rune = decoded.size() == 1 ? static_cast<unsigned char>(decoded[0])
                                                  : static_cast<std::int64_t>(d.rune);
    n.isChar = n.isInt = n.isUint = n.isFloat = true;
    n.intValue = rune;
    n.uintValue = static_cast<std::uint64_t>(rune);
    n.floatValue = static_cast<double>(rune);
    return {};
  }
  // A trailing i marks an imaginary literal, and NumberNode has no field for one.
  if (!text.empty() && text.back() == 'i') {
    return base::sprintf("illegal number syntax: %q", text);
  }
  bool negative = false;
  std::uint64_t magnitude = 0;
  if (parseInteger(text, negative, magnitude)) {
    if (!negative) {
      n.isUint = true;
      n.uintValue = magnitude;
    }
    // The negative range reaches one further than the positive: 2^63 fits only with a minus sign.
    // The unsigned 0 - magnitude wraps to the right bit pattern without signed overflow; for 1 it
    // is all ones, which converts to -1.
    if (negative
            ? magnitude <= static_cast<std::uint64_t>(1) << 63
            : magnitude <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      n.isInt = true;
      n.intValue = negative ? static_cast<std::int64_t>(0 - magnitude)
                            : static_cast<std::int64_t>(magnitude);
    }
  }
  if (n.isInt) {
    n.isFloat = true;
    n.floatValue = static_cast<double>(n.intValue);
  } else if (n.isUint) {
    n.isFloat = true;
    n.floatValue = static_cast<double>(n.uintValue);
  } else {
    // strtod knows no underscores, so they are dropped before the call.
    std::string clean;
    for (char c : text) {
      if (c != '_') {
        clean.push_back(c);
      }
    }
    // strtod sets errno on a range error but never clears it, so a stale value would reject a good
    // number.
    errno = 0;
    char* end = nullptr;
    const double f = std::strtod(clean.c_str(), &end);
    // The whole text must be consumed. A literal like 1e999 sets errno, leaves all flags unset and
    // ends as illegal syntax below.
    if (!clean.empty() && end == clean.c_str() + clean.size() && errno == 0) {
      // Without a point or exponent this is a plain integer that parseInteger could not hold, such
      // as 18446744073709551616. It is refused, not rounded to a float.
      if (text.find_first_of(".eEpP") == std::string::npos) {
        return base::sprintf("integer overflow: %q", text);
      }
      n.isFloat = true;
      n.floatValue = f;
      // Range first: converting a float outside the integer's range is undefined.
      const bool integral = f == std::trunc(f);
      // The upper bounds are exclusive because 2^63 and 2^64 are exact doubles that their integer
      // types can't hold. So 1e3 becomes int, uint and float, while 1e19 is only uint and float.
      if (integral && f >= -0x1p63 && f < 0x1p63) {
        n.isInt = true;
        n.intValue = static_cast<std::int64_t>(f);
      }
      if (integral && f >= 0 && f < 0x1p64) {
        n.isUint = true;
        n.uintValue = static_cast<std::uint64_t>(f);
      }
    }
  }
  if (!n.isInt && !n.isUint && !n.isFloat) {
    return base::sprintf("illegal number syntax: %q", text);
  }
  return {};
}

// ---- Parser ----

class Parser {
 public:
  // The token vector must not be empty, as every access clamps to size() - 1. The function check
  // is kept by reference and has to outlive the parser.
  Parser(Tree& tree, std::vector<Token> tokens,
         const std::function<bool(std::string_view)>& hasFunction)
      : tree_(tree), tokens_(std::move(tokens)), hasFunction_(hasFunction) {}

  void Run() {
    tree_.root = std::make_unique<ListNode>(peek().pos);
    // An error token is not kEOF, so it goes on into textOrAction, which throws its message.
    while (peek().type != Tok::kEOF) {
      NodePtr n = textOrAction();
      // Branches take their own {{else}} and {{end}}, so one that arrives here belongs to no open
      // branch.
      if (n->type == NodeType::kEnd || n->type == NodeType::kElse) {
        errorf("unexpected " + n->String());
      }
      tree_.root->nodes.push_back(std::move(n));
    }
  }

 private:
  // index_ goes on counting past the last token while the access is clamped. Reading at the end
  // thus repeats the final token, and one backup still undoes exactly one next. last_ remembers
  // the token read, for the line in errorf.
  const Token& next() {
    last_ = std::min(index_, tokens_.size() - 1);
    return tokens_[std::min(index_++, tokens_.size() - 1)];
  }
  // Step back only over tokens already read; index_ is unsigned and would wrap below zero.
  void backup(std::size_t n = 1) { index_ -= n; }
  const Token& peek() { return tokens_[std::min(index_, tokens_.size() - 1)]; }
  const Token& nextNonSpace() {
    while (true) {
      const Token& t = next();
      if (t.type != Tok::kSpace) {
        return t;
      }
    }
  }
  // Only the token found is put back; the spaces before it stay consumed. Code that must still see
  // a space, as operand does, uses peek instead. The call also moves last_, so an error raised
  // next reports the line of the peeked token.
  const Token& peekNonSpace() {
    const Token& t = nextNonSpace();
    backup();
    return t;
  }

  // Nested control structures and parenthesized pipelines, counted together: parsing, executing
  // and destroying a tree recurse once per level, so a deeper text would exhaust the stack.
  class DepthGuard {
   public:
    DepthGuard(Parser& parser, const char* message) : parser_(parser) {
      // 1000 levels pass and the next one throws.
      if (++parser_.depth_ > kMaxDepth) {
        parser_.errorf(message);
      }
    }
    ~DepthGuard() { --parser_.depth_; }
    DepthGuard(const DepthGuard&) = delete;
    DepthGuard& operator=(const DepthGuard&) = delete;

   private:
    Parser& parser_;
  };

  // Reserves a run of consecutive indexes, so a node needs to store only the first.
  std::size_t takeSlots(std::size_t count) {
    const std::size_t first = tree_.slots;
    tree_.slots += count;
    return first;
  }

  [[noreturn]] void errorf(const std::string& message) {
    throw base::Error(
        base::sprintf("template: %s:%d: %s", tree_.name, tokens_[last_].line, message));
  }
  [[noreturn]] void unexpected(const Token& token, std::string_view context) {
    // An error token carries the lexer's own message, which replaces the "unexpected ..." text.
    // The start of the action is added only when it lies on another line.
    if (token.type == Tok::kError) {
      std::string extra;
      if (actionLine_ != 0 && actionLine_ != token.line) {
        extra = base::sprintf(" in action started at %s:%d", tree_.name, actionLine_);
        // Avoids saying "action" twice: "unclosed action" becomes "unclosed action started at
        // NAME:3", not "unclosed action in action started at NAME:3".
        if (base::hasSuffix(token.val, " action")) {
          extra = extra.substr(std::string_view(" in action").size());
        }
      }
      errorf(token.val + extra);
    }
    errorf(base::sprintf("unexpected %s in %s", tokenText(token), context));
  }
  const Token& expect(Tok type, std::string_view context) {
    const Token& t = nextNonSpace();
    if (t.type != type) {
      unexpected(t, context);
    }
    return t;
  }

  NodePtr textOrAction() {
    const Token& token = nextNonSpace();
    switch (token.type) {
      case Tok::kText:
        return std::make_unique<TextNode>(token.pos, token.val);
      case Tok::kLeftDelim: {
        // Kept while the action is parsed so that unexpected can name its first line; zero means
        // there is none to name.
        actionLine_ = token.line;
        NodePtr n = action();
        actionLine_ = 0;
        return n;
      }
      default:
        unexpected(token, "input");
    }
  }

  NodePtr action() {
    const Token& token = nextNonSpace();
    switch (token.type) {
      case Tok::kElse:
        return elseControl();
      case Tok::kEnd:
        return std::make_unique<SimpleNode>(NodeType::kEnd, expect(Tok::kRightDelim, "end").pos);
      case Tok::kIf:
        return branch(NodeType::kIf, "if");
      case Tok::kRange:
        return branch(NodeType::kRange, "range");
      case Tok::kWith:
        return branch(NodeType::kWith, "with");
      case Tok::kBreak:
      case Tok::kContinue: {
        const bool isBreak = token.type == Tok::kBreak;
        const std::size_t pos = token.pos;
        const Token& close = nextNonSpace();
        if (close.type != Tok::kRightDelim) {
          unexpected(close, isBreak ? "{{break}}" : "{{continue}}");
        }
        // Checked while parsing, so an execution never meets a {{break}} or {{continue}} without a
        // range around it.
        if (rangeDepth_ == 0) {
          errorf(isBreak ? "{{break}} outside {{range}}" : "{{continue}} outside {{range}}");
        }
        return std::make_unique<SimpleNode>(isBreak ? NodeType::kBreak : NodeType::kContinue, pos);
      }
      case Tok::kBlock:
      case Tok::kDefine:
      case Tok::kTemplate:
        // Named templates are not part of this engine.
        unexpected(token, "command");
      default:
        break;
    }
    // The token starts a pipeline, which has to read it again itself.
    backup();
    const Token& start = peek();
    const std::size_t pos = start.pos;
    auto pipe = pipeline("command", Tok::kRightDelim);
    return std::make_unique<ActionNode>(pos, std::move(pipe));
  }

  NodePtr elseControl() {
    const Token& peeked = peekNonSpace();
    // The if token stays unread: branch recognises the short form by finding it next after an else
    // node.
    if (peeked.type == Tok::kIf) {
      // "{{else if ...": read as {{else}}{{if ...}} sharing one {{end}}.
      return std::make_unique<SimpleNode>(NodeType::kElse, peeked.pos);
    }
    return std::make_unique<SimpleNode>(NodeType::kElse, expect(Tok::kRightDelim, "else").pos);
  }

  // The body of a list up to its {{else}} or {{end}}, which is returned in `terminator`.
  std::unique_ptr<ListNode> itemList(NodePtr& terminator) {
    // Returns only with terminator set, so callers may use it without a null check; running out of
    // input throws instead.
    auto list = std::make_unique<ListNode>(peekNonSpace().pos);
    while (peekNonSpace().type != Tok::kEOF) {
      NodePtr n = textOrAction();
      if (n->type == NodeType::kEnd || n->type == NodeType::kElse) {
        terminator = std::move(n);
        return list;
      }
      list->nodes.push_back(std::move(n));
    }
    errorf("unexpected EOF");
  }

  // Called with the keyword already read. It consumes everything up to and including the matching
  // {{end}}.
  NodePtr branch(NodeType type, std::string_view context) {
    const DepthGuard guard(*this, "max nesting depth exceeded");
    // Variables declared in the header are visible in the body and in the else part. Cutting vars_
    // back to this mark at the end drops them, along with those declared inside.
    const std::size_t varsMark = vars_.size();
    auto node = std::make_unique<BranchNode>(type, 0);
    node->pipe = pipeline(context, Tok::kRightDelim);
    node->pos = node->pipe->pos;
    if (type == NodeType::kRange) {
      ++rangeDepth_;
    }
    NodePtr terminator;
    node->list = itemList(terminator);
    if (type == NodeType::kRange) {
      // Lowered before the else part is read, so a {{break}} there is accepted only if an outer
      // range encloses this one.
      --rangeDepth_;
    }
    if (terminator->type == NodeType::kElse) {
      // The inner branch reads the shared {{end}}, so none is expected here. Each {{else if}}
      // therefore nests one level deeper and counts towards kMaxDepth. After a range or with, the
      // unread if token goes to itemList and is reported as unexpected.
      if (type == NodeType::kIf && peek().type == Tok::kIf) {
        next();
        node->elseList = std::make_unique<ListNode>(terminator->pos);
        node->elseList->nodes.push_back(branch(NodeType::kIf, "if"));
      } else {
        NodePtr end;
        node->elseList = itemList(end);
        // A second {{else}} in the same branch ends up here.
        if (end->type != NodeType::kEnd) {
          errorf("expected end; found " + end->String());
        }
      }
    }
    vars_.resize(varsMark);
    return node;
  }

  // Reads optional declarations, then commands up to the `end` token, which it consumes. `context`
  // names the construct in messages, and the value "range" also permits a second variable.
  std::unique_ptr<PipeNode> pipeline(std::string_view context, Tok end) {
    const Token& first = peekNonSpace();
    auto pipe = std::make_unique<PipeNode>(first.pos, first.line);
    // Declarations or assignments: "$x :=", "$x =", "$i, $e :=".
    while (true) {
      const Token& v = peekNonSpace();
      if (v.type != Tok::kVariable) {
        break;
      }
      // Whether the variable is declared or merely used shows only in the token after it, so the
      // position is kept for going back.
      const std::size_t before = index_;
      nextNonSpace();
      const Token variable = tokens_[index_ - 1];
      const Token& afterVariable = peek();
      const Token& following = peekNonSpace();
      if (following.type == Tok::kAssign || following.type == Tok::kDeclare) {
        pipe->isAssign = following.type == Tok::kAssign;
        nextNonSpace();
        pipe->decl.push_back(
            std::make_unique<VariableNode>(variable.pos, std::vector<std::string>{variable.val}));
        // The name counts as known from here on, for the commands that follow and until the
        // enclosing branch ends.
        vars_.push_back(variable.val);
        break;
      }
      if (following.type == Tok::kChar && following.val == ",") {
        nextNonSpace();
        pipe->decl.push_back(
            std::make_unique<VariableNode>(variable.pos, std::vector<std::string>{variable.val}));
        vars_.push_back(variable.val);
        // For "range $i, $e := .x" the comma after $i finds one declaration and a variable next,
        // so the loop runs again and ends at the := after $e. A second comma finds two
        // declarations and fails, as does any comma outside a range.
        if (context == "range" && pipe->decl.size() < 2) {
          const Tok t = peekNonSpace().type;
          if (t == Tok::kVariable || t == Tok::kRightDelim || t == Tok::kRightParen) {
            continue;
          }
          errorf("range can only initialize variables");
        }
        errorf(base::sprintf("too many declarations in %s", context));
      }
      (void)afterVariable;
      // The variable is an operand, so it is read again. The space skipped after it comes back
      // too; without it "$x .a" would be read as the single operand "$x.a".
      index_ = before;
      break;
    }
    while (true) {
      const Token& token = nextNonSpace();
      // Tested before the switch, so a closing parenthesis ends only a parenthesized pipeline and
      // is an error in an action.
      if (token.type == end) {
        checkPipeline(*pipe, context);
        return pipe;
      }
      switch (token.type) {
        case Tok::kBool:
        case Tok::kCharConstant:
        case Tok::kDot:
        case Tok::kField:
        case Tok::kIdentifier:
        case Tok::kNumber:
        case Tok::kNil:
        case Tok::kRawString:
        case Tok::kString:
        case Tok::kVariable:
        case Tok::kLeftParen:
          // The command reads its first operand from this token.
          backup();
          pipe->cmds.push_back(command());
          break;
        default:
          unexpected(token, context);
      }
    }
  }

  void checkPipeline(const PipeNode& pipe, std::string_view context) {
    if (pipe.cmds.empty()) {
      errorf(base::sprintf("missing value for %s", context));
    }
    // Starts at the second stage, since a literal may begin a pipeline but can't be called with a
    // piped value. "1 | 2" fails with i = 1, reported as stage 2. Reading args[0] relies on
    // command() refusing empty commands.
    for (std::size_t i = 1; i < pipe.cmds.size(); ++i) {
      switch (pipe.cmds[i]->args[0]->type) {
        case NodeType::kBool:
        case NodeType::kDot:
        case NodeType::kNil:
        case NodeType::kNumber:
        case NodeType::kString:
          errorf(base::sprintf("non executable command in pipeline stage %d", i + 1));
        default:
          break;
      }
    }
  }

  // Collects operands separated by spaces. A pipe sign ends the command and is consumed, so
  // pipeline goes straight on with the next stage.
  std::unique_ptr<CommandNode> command() {
    auto cmd = std::make_unique<CommandNode>(peekNonSpace().pos);
    while (true) {
      peekNonSpace();
      if (NodePtr operand = this->operand()) {
        cmd->args.push_back(std::move(operand));
      }
      const Token& token = next();
      if (token.type == Tok::kSpace) {
        continue;
      }
      if (token.type == Tok::kRightDelim || token.type == Tok::kRightParen) {
        // The closing token is left for pipeline, which checks that it is the one expected.
        backup();
      } else if (token.type != Tok::kPipe) {
        // Two operands with no space between them end up here.
        unexpected(token, "operand");
      }
      break;
    }
    if (cmd->args.empty()) {
      errorf("empty command");
    }
    return cmd;
  }

  // Returns null, with the token left unread, when no operand starts here.
  NodePtr operand() {
    NodePtr node = term();
    if (!node) {
      return nullptr;
    }
    // peek doesn't skip spaces, so only fields written directly against the term join it: ".a.b"
    // is one operand, ".a .b" is two.
    if (peek().type == Tok::kField) {
      const std::size_t chainPos = peek().pos;
      auto chain = std::make_unique<ChainNode>(chainPos, nullptr);
      std::vector<std::string> fields;
      while (peek().type == Tok::kField) {
        fields.push_back(next().val.substr(1));
      }
      switch (node->type) {
        case NodeType::kField: {
          auto& f = static_cast<FieldNode&>(*node);
          std::vector<std::string> ident = f.ident;
          ident.insert(ident.end(), fields.begin(), fields.end());
          auto merged = std::make_unique<FieldNode>(chainPos, std::move(ident));
          // The merged node needs consecutive slots for all its names, so it takes a new run; the
          // slot that term gave the first field goes unused. For ".a.b" term takes slot 0 and the
          // merged node slots 1 and 2.
          merged->slot = takeSlots(merged->ident.size());
          return merged;
        }
        case NodeType::kVariable: {
          auto& v = static_cast<VariableNode&>(*node);
          std::vector<std::string> ident = v.ident;
          ident.insert(ident.end(), fields.begin(), fields.end());
          auto merged = std::make_unique<VariableNode>(chainPos, std::move(ident));
          // The variable's own name needs no slot, hence one fewer than the names: "$x.a.b" takes
          // two.
          merged->slot = takeSlots(merged->ident.size() - 1);
          return merged;
        }
        case NodeType::kBool:
        case NodeType::kString:
        case NodeType::kNumber:
        case NodeType::kNil:
        case NodeType::kDot:
          errorf(base::sprintf("unexpected . after term %q", node->String()));
        default:
          // What is left, such as a parenthesized pipeline, has no name list to extend, so it is
          // wrapped and the fields apply to its result.
          chain->node = std::move(node);
          chain->field = std::move(fields);
          chain->slot = takeSlots(chain->field.size());
          return chain;
      }
    }
    return node;
  }

  NodePtr term() {
    const Token& token = nextNonSpace();
    switch (token.type) {
      case Tok::kIdentifier:
        // Unknown functions fail at parse time, even in a branch that would never run.
        if (!hasFunction_(token.val)) {
          errorf(base::sprintf("function %q not defined", token.val));
        }
        return std::make_unique<IdentifierNode>(token.pos, token.val);
      case Tok::kDot:
        return std::make_unique<SimpleNode>(NodeType::kDot, token.pos);
      case Tok::kNil:
        return std::make_unique<SimpleNode>(NodeType::kNil, token.pos);
      case Tok::kVariable: {
        bool known = false;
        // Names are matched by text alone; a name declared twice simply appears twice in vars_.
        for (const auto& name : vars_) {
          known = known || name == token.val;
        }
        if (!known) {
          errorf(base::sprintf("undefined variable %q", token.val));
        }
        return std::make_unique<VariableNode>(token.pos, std::vector<std::string>{token.val});
      }
      case Tok::kField: {
        auto field =
            std::make_unique<FieldNode>(token.pos, std::vector<std::string>{token.val.substr(1)});
        field->slot = takeSlots(1);
        return field;
      }
      case Tok::kBool:
        return std::make_unique<BoolNode>(token.pos, token.val == "true");
      case Tok::kCharConstant:
      case Tok::kNumber: {
        auto n = std::make_unique<NumberNode>(token.pos, token.val);
        const std::string problem = fillNumber(*n, token.type);
        if (!problem.empty()) {
          errorf(problem);
        }
        return n;
      }
      case Tok::kLeftParen: {
        // Parentheses recurse through pipeline, command and operand back to here, so they draw on
        // the same depth budget as branches.
        const DepthGuard guard(*this, "max expression depth exceeded");
        return pipeline("parenthesized pipeline", Tok::kRightParen);
      }
      case Tok::kString:
      case Tok::kRawString: {
        std::string text;
        if (!Unquote(token.val, text)) {
          errorf("invalid syntax");
        }
        // Keeps both forms: the quoted source for messages and the decoded text as the value.
        return std::make_unique<StringNode>(token.pos, token.val, std::move(text));
      }
      default:
        // Not the start of an operand, so the token goes back for command to judge.
        backup();
        return nullptr;
    }
  }

  Tree& tree_;
  // Never changed after construction, so the Token references handed out by next and peek stay
  // valid for the whole parse.
  std::vector<Token> tokens_;
  const std::function<bool(std::string_view)>& hasFunction_;
  std::size_t index_ = 0;
  std::size_t last_ = 0;
  int actionLine_ = 0;
  // Number of range bodies open around the current token, not counting their else parts.
  int rangeDepth_ = 0;
  int depth_ = 0;
  // Works as a stack of visible names. "$" sits at the bottom and is never removed, because each
  // branch cuts back only to the size it found.
  std::vector<std::string> vars_{"$"};
};

}  // namespace

std::unique_ptr<Tree> Parse(std::string name, std::string_view text,
                            const std::function<bool(std::string_view)>& hasFunction) {
  auto tree = std::make_unique<Tree>();
  tree->name = std::move(name);
  tree->text = std::string(text);
  // Lexes the tree's own copy of the text, so token positions are offsets into the same string
  // that ErrorLocation searches later. The parser holds a reference to the tree, which stays at
  // its heap address when the pointer is returned.
  Parser parser(*tree, Lex(tree->text), hasFunction);
  parser.Run();
  return tree;
}

}  // namespace keyvera::templates::parse
