#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "cli/command/formatter/formatter.hpp"
#include "cli/command/formatter/row.hpp"

namespace keyvera::cli::command::formatter {
namespace {

struct Item {
  std::string id;
  std::string name;
  bool active = false;
};

class itemContext : public RowContext<itemContext> {
 public:
  itemContext(bool trunc, Item item) : trunc_(trunc), item_(std::move(item)) {}
  std::string ID() const { return item_.id; }
  std::string Name() const { return item_.name; }
  bool Active() const { return item_.active; }
  std::string Echo(std::string text) const { return text + "!"; }
  std::string internal() const { return "hidden"; }
  std::string Trunc() const { return trunc_ ? "yes" : "no"; }

  static const AccessorTable& Table() {
    static const AccessorTable table("*formatter.itemContext",
                                     {
                                         MakeAccessor("ID", &itemContext::ID),
                                         MakeAccessor("Name", &itemContext::Name),
                                         MakeAccessor("Active", &itemContext::Active),
                                         MakeAccessor("Echo", &itemContext::Echo),
                                         MakeAccessor("internal", &itemContext::internal),
                                         MakeAccessor("Trunc", &itemContext::Trunc),
                                         MarshalJSONAccessor<itemContext>(),
                                     });
    return table;
  }

 private:
  bool trunc_;
  Item item_;
};

const SubHeaderContext kTitles = {{"ID", "ID"}, {"Name", "NAME"}, {"Active", "ACTIVE"}};

std::string write(const std::string& format, const std::vector<Item>& items,
                  const SubHeaderContext& titles = kTitles) {
  std::ostringstream out;
  Context ctx;
  ctx.Output = &out;
  ctx.Format = format;
  HeaderContext header(titles);
  ctx.Write(header, [&](const Callback& callback) {
    for (const Item& item : items) {
      callback(itemContext(ctx.Trunc, item));
    }
  });
  return out.str();
}

std::string blanks(std::size_t n) {
  return std::string(n, ' ');
}

const std::vector<Item> kItems = {{"1", "first", true}, {"2", std::string(22, 'n'), false}};

TEST(FormatterTest, TableAndRawFormats) {
  const std::pair<std::string, std::string> cases[] = {
      {"table {{.ID}}\t{{.Name}}\t{{.Active}}",
       "ID" + blanks(18) + "NAME" + blanks(21) + "ACTIVE\n" + "1" + blanks(19) + "first" +
           blanks(20) + "true\n" + "2" + blanks(19) + std::string(22, 'n') + blanks(3) + "false\n"},
      // The word table directly followed by a field is still a table.
      {"table{{.ID}}", "ID\n1\n2\n"},
      // Table with a capital T is a raw format, written as it renders.
      {"Table {{.ID}}", "Table 1\nTable 2\n"},
      // Backslash-n and backslash-t in a format are a line feed and a tab.
      {"ID: {{.ID}}\\nName:\\t{{.Name}}",
       "ID: 1\nName:\tfirst\nID: 2\nName:\t" + std::string(22, 'n') + "\n"},
      {"table {{.ID}}\\t{{.Name}}", "ID" + blanks(18) + "NAME\n1" + blanks(19) + "first\n2" +
                                        blanks(19) + std::string(22, 'n') + "\n"},
      // Blanks around a format are dropped.
      {"  {{.ID}}  ", "1\n2\n"},
      // A column title the header lacks shows as no value.
      {"table {{.ID}}\t{{.Echo \"x\"}}",
       "ID" + blanks(18) + "\n1" + blanks(19) + "x!\n2" + blanks(19) + "x!\n"},
      {"table {{.ID}}\t{{.Trunc}}",
       "ID" + blanks(18) + "<no value>\n1" + blanks(19) + "no\n2" + blanks(19) + "no\n"},
      {"table {{upper .Name}}|{{lower .ID}}", "NAME|ID\nFIRST|1\n" + std::string(22, 'N') + "|2\n"},
  };
  for (const auto& [format, expected] : cases) {
    EXPECT_EQ(write(format, kItems), expected) << format;
  }
}

TEST(FormatterTest, NoItemsPrintsTheHeaderRowOnly) {
  EXPECT_EQ(write("table {{.ID}}\t{{.Name}}", {}), "ID" + blanks(18) + "NAME\n");
  EXPECT_EQ(write("{{.ID}}", {}), "");
}

std::string writeError(const std::string& format, const Feeder& feeder) {
  std::ostringstream out;
  Context ctx;
  ctx.Output = &out;
  ctx.Format = format;
  HeaderContext header(kTitles);
  try {
    ctx.Write(header, feeder);
  } catch (const std::exception& e) {
    EXPECT_EQ(out.str(), "") << format;
    return e.what();
  }
  return "no error";
}

Feeder feedAll() {
  return [](const Callback& callback) {
    for (const Item& item : kItems) {
      callback(itemContext(false, item));
    }
  };
}

TEST(FormatterTest, FailuresWriteNothing) {
  // A feeder failure after a rendered row: its own error, and no output.
  EXPECT_EQ(writeError("table {{.ID}}",
                       [](const Callback& callback) {
                         callback(itemContext(false, kItems[0]));
                         throw std::runtime_error("failed to list keypairs");
                       }),
            "failed to list keypairs");
  EXPECT_EQ(writeError("table {{.ID", feedAll()),
            "Template parsing error: template: :1: unclosed action\n");
  EXPECT_EQ(writeError("{{.Nope}}", feedAll()),
            "Template parsing error: template: :1:2: executing \"\" at <.Nope>: can't evaluate "
            "field Nope in type *formatter.itemContext\n");
  EXPECT_EQ(writeError("{{.Echo}}", feedAll()),
            "Template parsing error: template: :1:2: executing \"\" at <.Echo>: wrong number of "
            "args for Echo: want 1 got 0\n");
  // A column that fails, printed directly or through a pipeline.
  class brokenContext : public RowContext<brokenContext> {
   public:
    std::string ID() const { return "1"; }
    std::string Broken() const { throw std::runtime_error("boom"); }
    static const AccessorTable& Table() {
      static const AccessorTable table(
          "*formatter.brokenContext",
          {MakeAccessor("ID", &brokenContext::ID), MakeAccessor("Broken", &brokenContext::Broken)});
      return table;
    }
  };
  const auto feedBroken = [](const Callback& callback) { callback(brokenContext()); };
  EXPECT_EQ(writeError("table {{.ID}}\t{{.Broken}}", feedBroken),
            "Template parsing error: template: :1:10: executing \"\" at <.Broken>: error calling "
            "Broken: boom\n");
  EXPECT_EQ(writeError("{{.Broken | printf \"%s\"}}", feedBroken),
            "Template parsing error: template: :1:2: executing \"\" at <.Broken>: error calling "
            "Broken: boom\n");
}

TEST(FormatterTest, MarshalJSONRecordsEveryAccessorWithoutArguments) {
  const itemContext row(false, Item{"1", "a<b", true});
  EXPECT_EQ(MarshalJSON(&row), R"({"Active":true,"ID":"1","Name":"a\u003cb","Trunc":"no"})");
  // The row's own MarshalJSON accessor serves the json function.
  EXPECT_EQ(write("{{json .}}", {Item{"1", "a<b", true}}),
            "{\"Active\":true,\"ID\":\"1\",\"Name\":\"a\\u003cb\",\"Trunc\":\"no\"}\n");
}

TEST(FormatterTest, MarshalJSONRefusesWhatIsNoRowContext) {
  const std::pair<templates::Value, std::string> cases[] = {
      {templates::Value::Nil(), "expected a pointer to a struct, got nil pointer"},
      {templates::Value("x"), "expected a pointer to a struct, got string"},
      {templates::Value(templates::Map{}), "expected a pointer to a struct, got map"},
      {templates::MakeRecord("types.User", {}), "expected a pointer to a struct, got struct"},
  };
  for (const auto& [value, expected] : cases) {
    try {
      MarshalJSON(value);
      ADD_FAILURE() << expected;
    } catch (const std::exception& e) {
      EXPECT_EQ(e.what(), expected);
    }
  }
  EXPECT_THROW(MarshalJSON(static_cast<const SubContext*>(nullptr)), std::exception);
  const itemContext row(false, Item{"7", "n", false});
  EXPECT_EQ(MarshalJSON(templates::Value::Ref(row)),
            R"({"Active":false,"ID":"7","Name":"n","Trunc":"no"})");
}

TEST(FormatterTest, FullHeaderIsAnAccessor) {
  const HeaderContext header(kTitles);
  const itemContext row(false, kItems[0]);
  ASSERT_NE(row.FindMethod("FullHeader"), nullptr);
  EXPECT_EQ(row.FindMethod("FullHeader")->call(row, {}).kind(), templates::Value::Kind::kInvalid);
  EXPECT_EQ(header.FullHeader().asMap().at("Name").asString(), "NAME");
  EXPECT_EQ(row.FindMethod("Missing"), nullptr);
}

}  // namespace
}  // namespace keyvera::cli::command::formatter
