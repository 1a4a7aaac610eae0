// Argument conversion and dispatch of the command bridge, on a table of
// probe commands that echo what they received.
#include <gtest/gtest.h>

#include <any>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include "app/command_bridge.h"

namespace ondira {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

struct Record {
    std::string title;
};

// Both failures name what was wrong, and the save_like cases check that this text survives into
// the bridge's own error.
Result<Record> record_from(const json& v) {
    if (!v.is_object()) return fail("expected an object");
    auto it = v.find("title");
    if (it == v.end() || !it->is_string()) return fail("missing key `title`");
    return Record{it->get<std::string>()};
}

// Mirrors send_file's argument list, plus a record command.
CommandTable probe_table(int* runs) {
    // The commands keep the `runs` pointer, so the counter must outlive the table. Each body
    // increments it first, which lets a test tell a rejected argument from a body that ran.
    CommandTable t;
    t.add({"send_like",
           {{"id", ArgKind::RequiredText, {}},
            {"path", ArgKind::OptionalText, {}},
            {"count", ArgKind::OptionalUnsigned, {}}},
           [runs](const AppHandle&, const CommandArgs& a) -> CommandResult {
               ++*runs;
               ordered_json out;
               out["id"] = a.text("id");
               // Null stands for an absent path and 1 for an absent count, so the echoed result
               // shows that a missing key and an explicit null arrive alike.
               out["path"] = a.optional_text("path") ? json(*a.optional_text("path")) : json(nullptr);
               out["count"] = a.optional_unsigned("count").value_or(1);
               return out;
           }});
    t.add({"save_like",
           {{"settings", ArgKind::Record,
             [](const json& v) -> Result<std::any> {
                 // The converter must put a Record itself in the std::any, since the body asks for
                 // that same type with a.record<Record>.
                 auto r = record_from(v);
                 if (!r) return fail(r.error());
                 return std::any(r.value());
             }}},
           [runs](const AppHandle&, const CommandArgs& a) -> CommandResult {
               ++*runs;
               return ordered_json(a.record<Record>("settings").title);
           }});
    t.add({"no_args", {}, [runs](const AppHandle&, const CommandArgs&) -> CommandResult {
               ++*runs;
               return ordered_json(nullptr);
           }});
    return t;
}

// Only for commands that reply before dispatch returns: the callback writes to the local `out`,
// which is gone once this function ends. A missing reply is recorded as a test failure and turned
// into an error result, so the caller still has something to inspect.
CommandResult call(const CommandTable& t, const std::string& name, const std::string& args_text) {
    std::optional<CommandResult> out;
    dispatch(t, AppHandle{}, name, json::parse(args_text), [&](CommandResult r) { out = std::move(r); });
    EXPECT_TRUE(out.has_value()) << "inline command did not reply";
    return out ? std::move(*out) : CommandResult(fail("no reply"));
}

// When `expect_ok` is null the case expects an error, and only then is `error` looked at.
struct Case {
    const char* command;
    const char* args;
    const char* expect_ok;           // compact JSON of the result, or nullptr
    std::vector<const char*> error;  // fragments the error text must contain
};

TEST(CommandBridge, ConvertsArgumentsInTableOrder) {
    // The count 18446744073709551615 is the largest 64-bit unsigned value; a detour through a
    // signed integer or a double would not give it back unchanged. Other rows show that unknown
    // keys are ignored, and that a command without arguments takes null as well as an object.
    const std::vector<Case> cases = {
        {"send_like", R"({"id":"t1"})", R"({"id":"t1","path":null,"count":1})", {}},
        {"send_like", R"({"id":"t1","path":null,"count":null})", R"({"id":"t1","path":null,"count":1})", {}},
        {"send_like", R"({"id":"t1","path":"/a","count":3,"extra":true})", R"({"id":"t1","path":"/a","count":3})", {}},
        {"send_like",
         R"({"id":"t1","count":18446744073709551615})",
         R"({"id":"t1","path":null,"count":18446744073709551615})",
         {}},
        {"send_like", R"({})", nullptr, {"send_like", "`id`", "missing"}},
        {"send_like", R"({"id":null})", nullptr, {"send_like", "`id`", "null"}},
        {"send_like", R"({"id":7})", nullptr, {"send_like", "`id`", "string", "number"}},
        {"send_like", R"({"id":"t","path":5})", nullptr, {"`path`", "number"}},
        {"send_like", R"({"id":"t","count":-1})", nullptr, {"`count`", "negative"}},
        {"send_like", R"({"id":"t","count":2.5})", nullptr, {"`count`"}},
        {"send_like", R"({"id":"t","count":"3"})", nullptr, {"`count`", "string"}},
        // the first failing key in table order is the one reported
        {"send_like", R"({"id":1,"path":2})", nullptr, {"`id`"}},
        {"send_like", R"([])", nullptr, {"send_like", "object"}},
        {"save_like", R"({"settings":{"title":"x"}})", R"("x")", {}},
        {"save_like", R"({})", nullptr, {"save_like", "`settings`", "missing"}},
        {"save_like", R"({"settings":null})", nullptr, {"`settings`", "null"}},
        {"save_like", R"({"settings":{"name":"x"}})", nullptr, {"`settings`", "title"}},
        {"no_args", R"({})", "null", {}},
        {"no_args", R"(null)", "null", {}},
        {"no_args", R"({"whatever":1})", "null", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.command) + " " + c.args);
        // The counter and table are new for each case, so the expected number of runs is exactly 1
        // or 0, whatever came before.
        int runs = 0;
        CommandTable t = probe_table(&runs);
        CommandResult r = call(t, c.command, c.args);
        if (c.expect_ok) {
            ASSERT_TRUE(r.ok()) << r.error();
            // The comparison is on text, so key order counts: ordered_json writes id, path, count
            // in the order the probe set them.
            EXPECT_EQ(r.value().dump(), c.expect_ok);
            EXPECT_EQ(runs, 1);
        } else {
            ASSERT_FALSE(r.ok()) << r.value().dump();
            for (const char* fragment : c.error) EXPECT_NE(r.error().find(fragment), std::string::npos) << r.error();
            EXPECT_EQ(runs, 0) << "the body must not run after an argument error";
        }
    }
}

TEST(CommandBridge, SelectsCommandsByExactName) {
    int runs = 0;
    CommandTable t = probe_table(&runs);
    // The near misses differ from no_args by case, a trailing space or a missing underscore, so a
    // lookup that trimmed or folded names would fail here.
    for (const char* name : {"No_Args", "NO_ARGS", "no_args ", "", "noArgs", "unknown"}) {
        CommandResult r = call(t, name, "{}");
        ASSERT_FALSE(r.ok()) << name;
        EXPECT_NE(r.error().find("not found"), std::string::npos) << r.error();
    }
    EXPECT_EQ(runs, 0);
    // The exact name must still work on the same table, which shows that the failures above came
    // from the names and not from the table.
    EXPECT_TRUE(call(t, "no_args", "{}").ok());
}

TEST(CommandBridge, ABodyThatThrowsAnswersAnError) {
    CommandTable t;
    t.add({"throws", {}, [](const AppHandle&, const CommandArgs&) -> CommandResult {
               return ordered_json(json::parse("{not json"));  // throws parse_error
           }});
    CommandResult r = call(t, "throws", "{}");
    ASSERT_FALSE(r.ok());
    // The text searched for is the command's name, so the error has to say which command failed,
    // not just repeat the parser's message.
    EXPECT_NE(r.error().find("throws"), std::string::npos) << r.error();
}

TEST(CommandBridge, TaskCommandsAnswerFromAnotherThread) {
    CommandTable t;
    std::promise<void> release;
    // A shared_future can be copied into the body, which holds the command back until the test
    // sets `release`.
    std::shared_future<void> released = release.get_future().share();
    t.add({"slow",
           {},
           [released](const AppHandle&, const CommandArgs&) -> CommandResult {
               released.wait();
               return ordered_json("done");
           },
           Runs::Task});
    std::promise<CommandResult> answer;
    // Were the body run inline, this call would never return, because `release` is only set
    // further down.
    dispatch(t, AppHandle{}, "slow", json::object(), [&](CommandResult r) { answer.set_value(std::move(r)); });
    auto fut = answer.get_future();
    // dispatch returned while the task still waits
    EXPECT_EQ(fut.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
    release.set_value();
    // Blocks until the callback has delivered the answer, which it does through a reference to the
    // local promise.
    CommandResult r = fut.get();
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r.value(), "done");
}

}  // namespace
}  // namespace ondira
