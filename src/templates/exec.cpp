#include <exception>
#include <span>
#include <utility>

#include "base/error.hpp"
#include "base/sprintf.hpp"
#include "base/utf8.hpp"
#include "templates/template.hpp"

namespace keyvera::templates {

using parse::NodeType;

namespace {

// Thrown by {{break}} and {{continue}}; caught by the enclosing range.
struct BreakSignal {};
struct ContinueSignal {};

// An execution error already carrying its full text, passed through function calls unchanged.
class ExecError : public base::Error {
 public:
  using base::Error::Error;
};

class State {
 public:
  State(const parse::Tree& tree, const FuncMap& funcs, Escaping escaping, std::string& out,
        std::vector<Renderer::Resolved>& resolved, std::vector<std::pair<std::string, Value>>& vars)
      : tree_(tree),
        funcs_(funcs),
        escaping_(escaping),
        out_(out),
        resolved_(resolved),
        vars_(vars) {}

  // The rows of a layout (see Renderer): the same texts, calls and error texts as walking the
  // tree, without the walk.
  void RunLayout(const Value& data, std::span<const Renderer::Step> steps) {
    const Object& object = data.asObject();
    for (const Renderer::Step& step : steps) {
      if (step.method == nullptr) {
        out_ += static_cast<const parse::TextNode&>(*step.node).text;
        continue;
      }
      const auto& field = static_cast<const parse::FieldNode&>(*step.node);
      at(field);
      guardedCall(field, field.ident[0], [&] { step.method->appendText(object, out_); });
    }
  }

  // `table` is the data's method table when the data is an object.
  void Run(const Value& data, const void* table) {
    vars_.clear();
    vars_.emplace_back("$", data);
    if (data.kind() == Value::Kind::kObject) {
      dataObject_ = &data.asObject();
      dataTable_ = table;
    }
    walk(data, *tree_.root);
  }

 private:
  void at(const parse::Node& node) { node_ = &node; }

  [[noreturn]] void errorf(const std::string& message) const {
    if (node_ == nullptr) {
      throw ExecError(base::sprintf("template: %s: %s", tree_.name, message));
    }
    throw ExecError(base::sprintf("template: %s: executing %q at <%s>: %s",
                                  parse::ErrorLocation(tree_, *node_), tree_.name, node_->String(),
                                  message));
  }

  // ---- Variables ----

  std::size_t mark() const { return vars_.size(); }
  void pop(std::size_t mark) { vars_.resize(mark); }
  void push(const std::string& name, Value value) { vars_.emplace_back(name, std::move(value)); }
  void setVar(const std::string& name, Value value) {
    for (auto it = vars_.rbegin(); it != vars_.rend(); ++it) {
      if (it->first == name) {
        it->second = std::move(value);
        return;
      }
    }
    errorf("undefined variable: " + name);
  }
  void setTopVar(std::size_t n, Value value) { vars_[vars_.size() - n].second = std::move(value); }
  const Value& varValue(const std::string& name) {
    for (auto it = vars_.rbegin(); it != vars_.rend(); ++it) {
      if (it->first == name) {
        return it->second;
      }
    }
    errorf("undefined variable: " + name);
  }

  // ---- Walking ----

  void walk(const Value& dot, const parse::Node& node) {
    at(node);
    switch (node.type) {
      case NodeType::kAction: {
        const auto& action = static_cast<const parse::ActionNode&>(node);
        if (printMethodResult(dot, *action.pipe)) {
          return;
        }
        Value value = evalPipeline(dot, *action.pipe);
        if (action.pipe->decl.empty()) {
          print(value);
        }
        return;
      }
      case NodeType::kBreak:
        throw BreakSignal{};
      case NodeType::kContinue:
        throw ContinueSignal{};
      case NodeType::kIf:
      case NodeType::kWith:
        walkIfOrWith(dot, static_cast<const parse::BranchNode&>(node));
        return;
      case NodeType::kList:
        for (const auto& child : static_cast<const parse::ListNode&>(node).nodes) {
          walk(dot, *child);
        }
        return;
      case NodeType::kRange:
        walkRange(dot, static_cast<const parse::BranchNode&>(node));
        return;
      case NodeType::kText:
        out_ += static_cast<const parse::TextNode&>(node).text;
        return;
      default:
        errorf("unknown node: " + node.String());
    }
  }

  // {{.Name}} on an object whose Name is a method without parameters: the shape of nearly every
  // column of a listing. Calls it and prints the result without the general evaluation around
  // it; false, having done nothing, for any other action.
  bool printMethodResult(const Value& dot, const parse::PipeNode& pipe) {
    if (dot.kind() != Value::Kind::kObject || !pipe.decl.empty() || pipe.cmds.size() != 1 ||
        pipe.cmds[0]->args.size() != 1 || pipe.cmds[0]->args[0]->type != NodeType::kField) {
      return false;
    }
    const auto& field = static_cast<const parse::FieldNode&>(*pipe.cmds[0]->args[0]);
    if (field.ident.size() != 1) {
      return false;
    }
    const Object& object = dot.asObject();
    const Method* method = findMethod(object, field.ident[0], field.slot);
    if (method == nullptr || !method->signature.params.empty() || method->signature.variadic) {
      return false;
    }
    at(field);
    if (escaping_ == Escaping::kNone && method->appendText) {
      guardedCall(field, field.ident[0], [&] { method->appendText(object, out_); });
      return true;
    }
    Value value = guardedCall(field, field.ident[0], [&] { return method->call(object, {}); });
    if (value.kind() == Value::Kind::kNil) {
      value = Value();
    }
    print(value);
    return true;
  }

  void print(const Value& value) {
    if (escaping_ == Escaping::kHtml) {
      if (value.kind() == Value::Kind::kInvalid || value.kind() == Value::Kind::kNil) {
        return;
      }
      if (value.kind() == Value::Kind::kString) {
        out_ += HtmlEscape(value.asString());
        return;
      }
      out_ += HtmlEscape(value.String());
      return;
    }
    if (escaping_ == Escaping::kBare &&
        (value.kind() == Value::Kind::kInvalid || value.kind() == Value::Kind::kNil)) {
      return;
    }
    value.AppendTo(out_);
  }

  void walkIfOrWith(const Value& dot, const parse::BranchNode& node) {
    const std::size_t saved = mark();
    Value value = evalPipeline(dot, *node.pipe);
    if (value.Truth()) {
      if (node.type == NodeType::kWith) {
        walk(value, *node.list);
      } else {
        walk(dot, *node.list);
      }
    } else if (node.elseList) {
      walk(dot, *node.elseList);
    }
    pop(saved);
  }

  void walkRange(const Value& dot, const parse::BranchNode& node) {
    at(node);
    const std::size_t saved = mark();
    Value value = evalPipeline(dot, *node.pipe);
    const std::size_t bodyMark = mark();
    const auto& decl = node.pipe->decl;
    auto oneIteration = [&](Value index, const Value& element) {
      if (!decl.empty()) {
        if (node.pipe->isAssign) {
          setVar(decl[0]->ident[0], decl.size() > 1 ? index : element);
        } else {
          setTopVar(1, element);
        }
      }
      if (decl.size() > 1) {
        if (node.pipe->isAssign) {
          setVar(decl[1]->ident[0], element);
        } else {
          setTopVar(2, std::move(index));
        }
      }
      try {
        walk(element, *node.list);
      } catch (const ContinueSignal&) {
      }
      pop(bodyMark);
    };
    bool iterated = false;
    try {
      switch (value.kind()) {
        case Value::Kind::kList: {
          const auto& items = value.asList();
          for (std::size_t i = 0; i < items.size(); ++i) {
            iterated = true;
            oneIteration(Value(static_cast<std::int64_t>(i)), items[i]);
          }
          break;
        }
        case Value::Kind::kMap:
          for (const auto& [key, element] : value.asMap()) {
            iterated = true;
            oneIteration(Value(key), element);
          }
          break;
        case Value::Kind::kInvalid:
        case Value::Kind::kNil:
          // Nothing to go through, which is no fault.
          break;
        default:
          errorf("range can't iterate over " + value.String());
      }
    } catch (const BreakSignal&) {
      pop(saved);
      return;
    }
    if (!iterated && node.elseList) {
      walk(dot, *node.elseList);
    }
    pop(saved);
  }

  // ---- Pipelines and commands ----

  Value evalPipeline(const Value& dot, const parse::PipeNode& pipe) {
    at(pipe);
    Value value;
    bool haveFinal = false;
    for (const auto& cmd : pipe.cmds) {
      value = evalCommand(dot, *cmd, haveFinal ? &value : nullptr);
      haveFinal = true;
      // A nil held in an empty interface is no value once it leaves a command.
      if (value.kind() == Value::Kind::kNil) {
        value = Value();
      }
    }
    for (const auto& variable : pipe.decl) {
      if (pipe.isAssign) {
        setVar(variable->ident[0], value);
      } else {
        push(variable->ident[0], value);
      }
    }
    return value;
  }

  using Args = std::span<const parse::NodePtr>;

  void notAFunction(const parse::CommandNode& cmd, const Value* final) {
    if (cmd.args.size() > 1 || final != nullptr) {
      errorf("can't give argument to non-function " + cmd.args[0]->String());
    }
  }

  Value evalCommand(const Value& dot, const parse::CommandNode& cmd, const Value* final) {
    const parse::Node& first = *cmd.args[0];
    const Args args = Args(cmd.args).subspan(1);
    switch (first.type) {
      case NodeType::kField:
        return evalFieldNode(dot, static_cast<const parse::FieldNode&>(first), args, final);
      case NodeType::kChain:
        return evalChainNode(dot, static_cast<const parse::ChainNode&>(first), args, final);
      case NodeType::kIdentifier:
        return evalFunction(dot, static_cast<const parse::IdentifierNode&>(first), cmd, args,
                            final);
      case NodeType::kPipe:
        notAFunction(cmd, final);
        return evalPipeline(dot, static_cast<const parse::PipeNode&>(first));
      case NodeType::kVariable:
        return evalVariableNode(dot, static_cast<const parse::VariableNode&>(first), args, final);
      default:
        break;
    }
    at(first);
    notAFunction(cmd, final);
    switch (first.type) {
      case NodeType::kBool:
        return Value(static_cast<const parse::BoolNode&>(first).value);
      case NodeType::kDot:
        return dot;
      case NodeType::kNil:
        errorf("nil is not a command");
      case NodeType::kNumber:
        return idealConstant(static_cast<const parse::NumberNode&>(first));
      case NodeType::kString:
        return Value(static_cast<const parse::StringNode&>(first).text);
      default:
        errorf(base::sprintf("can't evaluate command %q", first.String()));
    }
  }

  Value idealConstant(const parse::NumberNode& n) {
    at(n);
    const bool hex = n.text.size() > 2 && n.text[0] == '0' &&
                     (n.text[1] == 'x' || n.text[1] == 'X') &&
                     n.text.find_first_of("pP") == std::string::npos;
    if (n.isFloat && !hex && !n.isChar && n.text.find_first_of(".eEpP") != std::string::npos) {
      return Value(n.floatValue);
    }
    if (n.isInt) {
      return Value(n.intValue);
    }
    errorf(n.text + " overflows int");
  }

  Value evalFieldNode(const Value& dot, const parse::FieldNode& field, Args args,
                      const Value* final) {
    at(field);
    return evalFieldChain(dot, dot, field, field.ident, field.slot, args, final);
  }

  Value evalChainNode(const Value& dot, const parse::ChainNode& chain, Args args,
                      const Value* final) {
    if (chain.node->type == NodeType::kNil) {
      errorf("indirection through explicit nil in " + chain.String());
    }
    Value pipe = evalArg(dot, ParamType::kValue, *chain.node);
    return evalFieldChain(dot, pipe, chain, chain.field, chain.slot, args, final);
  }

  Value evalVariableNode(const Value& dot, const parse::VariableNode& variable, Args args,
                         const Value* final) {
    at(variable);
    const Value& value = varValue(variable.ident[0]);
    if (variable.ident.size() == 1) {
      if (!args.empty() || final != nullptr) {
        errorf("can't give argument to non-function " + variable.String());
      }
      return value;
    }
    return evalFieldChain(dot, value, variable,
                          std::span<const std::string>(variable.ident).subspan(1), variable.slot,
                          args, final);
  }

  Value evalFieldChain(const Value& dot, const Value& receiver, const parse::Node& node,
                       std::span<const std::string> ident, std::size_t slot, Args args,
                       const Value* final) {
    if (ident.size() == 1) {
      return evalField(dot, ident[0], slot, node, args, final, receiver);
    }
    Value current = receiver;
    for (std::size_t i = 0; i + 1 < ident.size(); ++i) {
      current = evalField(dot, ident[i], slot + i, node, {}, nullptr, current);
    }
    return evalField(dot, ident.back(), slot + ident.size() - 1, node, args, final, current);
  }

  // The method that `name` (the field name of slot `slot`) finds on the object.
  const Method* findMethod(const Object& object, const std::string& name, std::size_t slot) {
    const void* table = &object == dataObject_ ? dataTable_ : object.MethodTable();
    if (table == nullptr) {
      return object.FindMethod(name);
    }
    Renderer::Resolved& resolved = resolved_[slot];
    if (resolved.table != table) {
      resolved = {table, object.FindMethod(name)};
    }
    return resolved.method;
  }

  Value evalField(const Value& dot, const std::string& name, std::size_t slot,
                  const parse::Node& node, Args args, const Value* final, const Value& receiver) {
    const bool hasArgs = !args.empty() || final != nullptr;
    switch (receiver.kind()) {
      case Value::Kind::kInvalid:
        return Value();
      case Value::Kind::kNil:
        errorf(base::sprintf("nil pointer evaluating %s.%s", receiver.TypeName(), name));
      case Value::Kind::kObject: {
        const Object& object = receiver.asObject();
        if (const Method* method = findMethod(object, name, slot)) {
          return evalCall(dot, method->signature, false, node, name, args, final,
                          [&](std::span<const Value> argv) { return method->call(object, argv); });
        }
        if (auto field = object.FindField(name)) {
          if (hasArgs) {
            errorf(name + " has arguments but cannot be invoked as function");
          }
          return std::move(*field);
        }
        break;
      }
      case Value::Kind::kMap: {
        if (hasArgs) {
          errorf(name + " is not a method but has arguments");
        }
        const Map& map = receiver.asMap();
        auto it = map.find(name);
        return it == map.end() ? Value() : it->second;
      }
      default:
        break;
    }
    errorf(base::sprintf("can't evaluate field %s in type %s", name, receiver.TypeName()));
  }

  Value evalFunction(const Value& dot, const parse::IdentifierNode& node, const parse::Node& cmd,
                     Args args, const Value* final) {
    at(node);
    const std::string& name = node.ident;
    const Function* function = nullptr;
    bool builtin = false;
    if (auto it = funcs_.find(name); it != funcs_.end()) {
      function = &it->second;
    } else if (auto bt = Builtins().find(name); bt != Builtins().end()) {
      function = &bt->second;
      builtin = true;
    }
    if (function == nullptr) {
      errorf(base::sprintf("%q is not a defined function", name));
    }
    return evalCall(dot, function->signature, builtin && function->shortCircuit, cmd, name, args,
                    final, [&](std::span<const Value> argv) { return function->call(argv); });
  }

  template <class Call>
  Value evalCall(const Value& dot, const Signature& sig, bool shortCircuit, const parse::Node& node,
                 const std::string& name, Args args, const Value* final, const Call& call) {
    const std::size_t numIn = args.size() + (final != nullptr ? 1 : 0);
    const std::size_t numParams = sig.params.size();
    std::size_t numFixed = args.size();
    if (sig.variadic) {
      numFixed = numParams - 1;
      if (numIn < numFixed) {
        errorf(base::sprintf("wrong number of args for %s: want at least %d got %d", name,
                             numParams - 1, args.size()));
      }
    } else if (numIn != numParams) {
      errorf(base::sprintf("wrong number of args for %s: want %d got %d", name, numParams, numIn));
    }

    if (shortCircuit) {
      // `and` stops at the first false argument, `or` at the first true one.
      const bool stopOn = name == "or";
      Value v;
      for (const auto& arg : args) {
        v = evalArg(dot, ParamType::kValue, *arg);
        if (v.Truth() == stopOn) {
          return v;
        }
      }
      if (final != nullptr) {
        v = *final;
      }
      return v;
    }

    std::vector<Value> argv;
    argv.reserve(numIn);
    std::size_t i = 0;
    for (; i < numFixed && i < args.size(); ++i) {
      argv.push_back(evalArg(dot, sig.params[i], *args[i]));
    }
    if (sig.variadic) {
      for (; i < args.size(); ++i) {
        argv.push_back(evalArg(dot, sig.params.back(), *args[i]));
      }
    }
    if (final != nullptr) {
      ParamType t = sig.params.back();
      if (sig.variadic && numIn - 1 < numFixed) {
        t = sig.params[numIn - 1];
      }
      argv.push_back(validateType(*final, t));
    }
    return guardedCall(node, name, [&] { return call(std::span<const Value>(argv)); });
  }

  // A failure of a function or method becomes "error calling NAME: ..." at the node.
  template <class Call>
  auto guardedCall(const parse::Node& node, const std::string& name, const Call& call)
      -> decltype(call()) {
    try {
      return call();
    } catch (const ExecError&) {
      throw;
    } catch (const std::exception& e) {
      at(node);
      errorf(base::sprintf("error calling %s: %s", name, e.what()));
    }
  }

  Value validateType(const Value& value, ParamType type) {
    if (!value.valid()) {
      switch (type) {
        case ParamType::kValue:
          return value;
        case ParamType::kAny:
          return Value::Nil();
        case ParamType::kStringList:
          return Value(std::vector<std::string>{});
        default:
          errorf(base::sprintf("invalid value; expected %s", ParamTypeName(type)));
      }
    }
    bool ok = false;
    switch (type) {
      case ParamType::kValue:
      case ParamType::kAny:
        ok = true;
        break;
      case ParamType::kBool:
        ok = value.kind() == Value::Kind::kBool;
        break;
      case ParamType::kInt:
        ok = value.kind() == Value::Kind::kInt;
        break;
      case ParamType::kFloat:
        ok = value.kind() == Value::Kind::kFloat;
        break;
      case ParamType::kString:
        ok = value.kind() == Value::Kind::kString;
        break;
      case ParamType::kStringList:
        ok = value.kind() == Value::Kind::kList && value.TypeName() == "[]string";
        break;
    }
    if (!ok) {
      errorf(base::sprintf("wrong type for value; expected %s; got %s", ParamTypeName(type),
                           value.TypeName()));
    }
    return value;
  }

  Value evalArg(const Value& dot, ParamType type, const parse::Node& n) {
    at(n);
    switch (n.type) {
      case NodeType::kDot:
        return validateType(dot, type);
      case NodeType::kNil:
        if (type == ParamType::kValue || type == ParamType::kAny) {
          return Value::Nil();
        }
        if (type == ParamType::kStringList) {
          return Value(std::vector<std::string>{});
        }
        errorf(base::sprintf("cannot assign nil to %s", ParamTypeName(type)));
      case NodeType::kField:
        return validateType(
            evalFieldNode(dot, static_cast<const parse::FieldNode&>(n), {}, nullptr), type);
      case NodeType::kVariable:
        return validateType(
            evalVariableNode(dot, static_cast<const parse::VariableNode&>(n), {}, nullptr), type);
      case NodeType::kPipe:
        return validateType(evalPipeline(dot, static_cast<const parse::PipeNode&>(n)), type);
      case NodeType::kIdentifier:
        return validateType(
            evalFunction(dot, static_cast<const parse::IdentifierNode&>(n), n, {}, nullptr), type);
      case NodeType::kChain:
        return validateType(
            evalChainNode(dot, static_cast<const parse::ChainNode&>(n), {}, nullptr), type);
      default:
        break;
    }
    switch (type) {
      case ParamType::kBool:
        if (n.type == NodeType::kBool) {
          return Value(static_cast<const parse::BoolNode&>(n).value);
        }
        errorf("expected bool; found " + n.String());
      case ParamType::kFloat:
        if (n.type == NodeType::kNumber && static_cast<const parse::NumberNode&>(n).isFloat) {
          return Value(static_cast<const parse::NumberNode&>(n).floatValue);
        }
        errorf("expected float; found " + n.String());
      case ParamType::kInt:
        if (n.type == NodeType::kNumber && static_cast<const parse::NumberNode&>(n).isInt) {
          return Value(static_cast<const parse::NumberNode&>(n).intValue);
        }
        errorf("expected integer; found " + n.String());
      case ParamType::kString:
        if (n.type == NodeType::kString) {
          return Value(static_cast<const parse::StringNode&>(n).text);
        }
        errorf("expected string; found " + n.String());
      case ParamType::kValue:
      case ParamType::kAny:
        switch (n.type) {
          case NodeType::kBool:
            return Value(static_cast<const parse::BoolNode&>(n).value);
          case NodeType::kNumber:
            return idealConstant(static_cast<const parse::NumberNode&>(n));
          case NodeType::kString:
            return Value(static_cast<const parse::StringNode&>(n).text);
          default:
            break;
        }
        break;
      case ParamType::kStringList:
        break;
    }
    errorf(base::sprintf("can't handle %s for arg of type %s", n.String(), ParamTypeName(type)));
  }

  const parse::Tree& tree_;
  const FuncMap& funcs_;
  Escaping escaping_;
  std::string& out_;
  const parse::Node* node_ = nullptr;
  // The data's method table, asked once per run: the data outlives the run, so its address names
  // it throughout (an object made during the run may take the place of one freed before it).
  const Object* dataObject_ = nullptr;
  const void* dataTable_ = nullptr;
  std::vector<Renderer::Resolved>& resolved_;
  std::vector<std::pair<std::string, Value>>& vars_;
};

}  // namespace

Template::Template(std::string name, Escaping escaping)
    : name_(std::move(name)), escaping_(escaping) {}

Template& Template::Funcs(const FuncMap& funcs) {
  for (const auto& [name, function] : funcs) {
    funcs_.insert_or_assign(name, function);
  }
  return *this;
}

Template& Template::Parse(std::string_view text) {
  auto hasFunction = [this](std::string_view name) {
    return funcs_.find(name) != funcs_.end() || Builtins().find(name) != Builtins().end();
  };
  tree_ = parse::Parse(name_, text, hasFunction);
  return *this;
}

void Template::Execute(std::string& out, const Value& data) const {
  Renderer(*this).Execute(out, data);
}

Renderer::Renderer(const Template& tmpl) : template_(tmpl) {}

void Renderer::Execute(std::string& out, const Value& data) {
  const Template& t = template_;
  if (!t.tree_) {
    throw base::Error(
        base::sprintf("template: %s: %q is an incomplete or empty template", t.name_, t.name_));
  }
  if (tree_ != t.tree_.get()) {
    // Parsed again since the last execution: the slots name other fields now.
    tree_ = t.tree_.get();
    resolved_.assign(tree_->slots, Resolved{});
    layoutTable_ = nullptr;
    layout_.clear();
  }
  State state(*t.tree_, t.funcs_, t.escaping_, out, resolved_, vars_);
  const void* table = data.kind() == Value::Kind::kObject ? data.asObject().MethodTable() : nullptr;
  if (t.escaping_ == Escaping::kNone && table != nullptr) {
    if (table != layoutTable_) {
      layOut(data.asObject(), table);
    }
    if (laidOut_) {
      state.RunLayout(data, layout_);
      return;
    }
  }
  try {
    state.Run(data, table);
  } catch (const BreakSignal&) {
    // Refused by the parser outside a range; nothing reaches here.
  } catch (const ContinueSignal&) {
  }
}

void Renderer::layOut(const Object& row, const void* table) {
  layoutTable_ = table;
  layout_.clear();
  laidOut_ = false;
  const parse::Node& root = *tree_->root;
  if (root.type != NodeType::kList) {
    return;
  }
  for (const auto& child : static_cast<const parse::ListNode&>(root).nodes) {
    if (child->type == NodeType::kText) {
      layout_.push_back({child.get(), nullptr});
      continue;
    }
    if (child->type != NodeType::kAction) {
      return;
    }
    const parse::PipeNode& pipe = *static_cast<const parse::ActionNode&>(*child).pipe;
    if (!pipe.decl.empty() || pipe.cmds.size() != 1 || pipe.cmds[0]->args.size() != 1 ||
        pipe.cmds[0]->args[0]->type != NodeType::kField) {
      return;
    }
    const auto& field = static_cast<const parse::FieldNode&>(*pipe.cmds[0]->args[0]);
    if (field.ident.size() != 1) {
      return;
    }
    const Method* method = row.FindMethod(field.ident[0]);
    if (method == nullptr || !method->signature.params.empty() || method->signature.variadic ||
        !method->appendText) {
      return;
    }
    layout_.push_back({&field, method});
  }
  laidOut_ = true;
}

std::string HtmlEscape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    switch (c) {
      case '\0':
        out += "\xEF\xBF\xBD";
        ++i;
        continue;
      case '"':
        out += "&#34;";
        ++i;
        continue;
      case '&':
        out += "&amp;";
        ++i;
        continue;
      case '\'':
        out += "&#39;";
        ++i;
        continue;
      case '+':
        out += "&#43;";
        ++i;
        continue;
      case '<':
        out += "&lt;";
        ++i;
        continue;
      case '>':
        out += "&gt;";
        ++i;
        continue;
      default:
        break;
    }
    if (static_cast<unsigned char>(c) < 0x80) {
      out.push_back(c);
      ++i;
      continue;
    }
    const auto d = base::utf8::decodeRune(text, i);
    // Non-characters and undecodable bytes become numeric references, as the escaper of the
    // HTML template language does.
    if ((d.rune >= 0xFDD0 && d.rune <= 0xFDEF) || (d.rune >= 0xFFF0 && d.rune <= 0xFFFF)) {
      out += base::sprintf("&#x%x;", static_cast<unsigned>(d.rune));
    } else {
      out.append(text.substr(i, d.size));
    }
    i += d.size;
  }
  return out;
}

}  // namespace keyvera::templates
