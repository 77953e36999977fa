// The on-screen keyboard, the cheat input and text fields: typed and pasted text edited by the
// runtime and reported to the game's natives (real AArch64 code recording each call), with the
// window system's text input and clipboard on SDL's dummy video driver.
#include <SDL.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "classes_harness.h"
#include "settings/verbose.h"

namespace {

using tvn_test::ClassesHarness;

constexpr const char* kActivity = "com/varnholt/torvane/MainActivity";
constexpr const char* kTextField = "com/varnholt/torvane/TextField";

enum Kind : int32_t { kUpdate = 1, kKeyboardDone = 2, kCheatDone = 3, kTextChanged = 4 };

// Mirrors the fixture's record of one native call.
struct GuestRecord {
    int32_t kind;
    int32_t length;
    uint64_t env;
    uint64_t object;
    uint64_t value;
    char text[400];
};

struct Report {
    int32_t kind;
    std::string text;
    bool operator==(const Report&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Report& r) { return out << "{" << r.kind << ", '" << r.text << "'}"; }

struct TextInputHarness : ClassesHarness {
    TextInputHarness() {
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        sdl_ok = SDL_Init(SDL_INIT_VIDEO) == 0;
        SDL_StopTextInput();  // video start-up switches it on; every test starts from off
        Boot({"class_natives"});
        runtime.RegisterClasses();
        Answering(0);
    }
    ~TextInputHarness() { SDL_Quit(); }

    // How the text field native answers: 0 null, 1 a String "replaced", 2 the field object.
    void Answering(int32_t mode, bool restart_on_done = false) { Call("reset_calls", mode, restart_on_done ? 1 : 0); }

    std::vector<GuestRecord> Records() {
        const auto* first = reinterpret_cast<const GuestRecord*>(Call("call_records"));
        return {first, first + static_cast<int32_t>(Call("call_count"))};
    }
    std::vector<Report> Reports() {
        std::vector<Report> out;
        for (const GuestRecord& r : Records()) out.push_back({r.kind, std::string(r.text, r.length)});
        return out;
    }
    std::vector<Report> Updates(const std::vector<std::string>& texts) {
        std::vector<Report> out;
        for (const std::string& t : texts) out.push_back({kUpdate, t});
        return out;
    }

    JniVal Activity(const std::string& method, JniArgs args = {}) {
        return CallInstance(runtime.activity_object, kActivity, method, args);
    }
    JniVal Field(uint64_t field, const std::string& method, JniArgs args = {}) {
        return CallInstance(field, kTextField, method, args);
    }
    // showKeyboardInput(callback, max, upper, letters and digits, with white space, "").
    void ShowKeyboard(int32_t max, bool upper = false, bool alnum = false, bool alnum_space = false) {
        Activity("showKeyboardInput", {JniVal::FromInt(0x55), JniVal::FromInt(max), JniVal::FromInt(upper),
                                       JniVal::FromInt(alnum), JniVal::FromInt(alnum_space), Str("")});
    }
    void Key(int32_t key, uint16_t modifiers = KMOD_NONE) { runtime.OnTextKeyDown(key, modifiers); }

    bool sdl_ok = false;
};

TEST(TextInput, TheKeyboardFilterAndByteLimit) {
    struct Case {
        const char* what;
        int32_t max;
        bool upper, alnum, alnum_space;
        std::vector<std::string> typed;
        std::vector<std::string> updates;
    };
    const Case cases[] = {
        {"limit 3", 3, false, false, false, {"a", "b", "c", "d", "e", "f"}, {"a", "ab", "abc", "abc", "abc", "abc"}},
        {"letters and digits", 0, false, true, false, {"a", " ", "b", "-", "1", "é"},
         {"a", "a", "ab", "ab", "ab1", "ab1"}},
        {"upper case letters and digits", 0, true, true, false, {"a", " ", "b", "-", "1", "é"},
         {"A", "A", "AB", "AB", "AB1", "AB1"}},
        {"letters, digits and white space", 0, false, false, true, {"a b\t-1é\n\r\v\f"}, {"a b\t1\n\r\v\f"}},
        {"letters and digits win over white space", 0, false, true, true, {"a b"}, {"ab"}},
        {"upper case alone keeps other bytes", 0, true, false, false, {"é-xz"}, {"é-XZ"}},
        {"a cut never splits a 2-byte character", 4, false, false, false, {"aaaé"}, {"aaa"}},
        {"a whole 2-byte character fits", 5, false, false, false, {"aaaé"}, {"aaaé"}},
        {"a cut inside a 3-byte character", 2, false, false, false, {"€"}, {""}},
        {"a cut inside a 4-byte character", 4, false, false, false, {"a😀"}, {"a"}},
        {"room left after a dropped character", 4, false, false, false, {"aaa", "é", "b"}, {"aaa", "aaa", "aaab"}},
        {"no limit", 0, false, false, false, {"héllo ", "wörld 😀"}, {"héllo ", "héllo wörld 😀"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TextInputHarness h;
        h.ShowKeyboard(c.max, c.upper, c.alnum, c.alnum_space);
        for (const std::string& text : c.typed) h.runtime.OnTextInput(text.c_str());
        EXPECT_EQ(h.Reports(), h.Updates(c.updates));
        EXPECT_EQ(h.runtime.keyboard_text, c.updates.back());
    }
}

TEST(TextInput, ReportsCarryTheActivityAndTheCallback) {
    TextInputHarness h;
    h.Activity("showKeyboardInput", {JniVal::FromInt(0x1234)});
    EXPECT_TRUE(h.runtime.keyboard_shown);
    EXPECT_EQ(h.runtime.keyboard_max_length, 0);
    EXPECT_FALSE(h.runtime.keyboard_uppercase || h.runtime.keyboard_alnum_only || h.runtime.keyboard_alnum_space_only);
    EXPECT_EQ(h.runtime.keyboard_text, "");
    EXPECT_EQ(h.Activity("isKeyboardInputShown").l, 1);
    EXPECT_TRUE(h.Reports().empty()) << "nothing is reported before typing";
    h.runtime.OnTextInput("hi");
    h.runtime.OnTextInput("");
    h.runtime.OnTextInput(nullptr);
    h.Key(SDLK_RETURN);
    const std::vector<GuestRecord> records = h.Records();
    ASSERT_EQ(records.size(), 2u);
    for (const GuestRecord& r : records) {
        EXPECT_EQ(r.env, h.jvm.env);
        EXPECT_EQ(r.object, h.runtime.activity_object);
        EXPECT_EQ(r.value, 0x1234u);
    }
    EXPECT_EQ(h.Reports(), (std::vector<Report>{{kUpdate, "hi"}, {kKeyboardDone, "hi"}}));
    EXPECT_EQ(h.Activity("isKeyboardInputShown").l, 0);

    // A zero callback silently skips the reports; editing goes on.
    h.Answering(0);
    h.Activity("showKeyboardInput", {JniVal::FromInt(0), JniVal::FromInt(0), JniVal::FromInt(0), JniVal::FromInt(0),
                                     JniVal::FromInt(0), h.Str("start")});
    h.runtime.OnTextInput("!");
    h.Key(SDLK_RETURN);
    EXPECT_TRUE(h.Reports().empty());
    EXPECT_EQ(h.runtime.keyboard_text, "start!");
}

TEST(TextInput, VerboseLoggingNamesEachKeyboardRequest) {
    TextInputHarness h;
    for (bool verbose : {false, true}) {
        SetVerboseLogging(verbose);
        testing::internal::CaptureStdout();
        h.Activity("showKeyboardInput", {JniVal::FromInt(0x55), JniVal::FromInt(12), JniVal::FromInt(1),
                                         JniVal::FromInt(0), JniVal::FromInt(1), h.Str("Na\x1b[8mme")});
        const std::string out = testing::internal::GetCapturedStdout();
        SetVerboseLogging(false);
        EXPECT_EQ(out, verbose ? "[INPUT] showKeyboardInput(max=12, upper=1, alnum=0, init='Na\\x1B[8mme')\n" : "");
    }
    EXPECT_TRUE(h.runtime.keyboard_alnum_space_only);
}

TEST(TextInput, EditingKeys) {
    struct Step {
        const char* text;  // typed text, or null for the key
        int32_t key;
        uint16_t modifiers;
    };
    const Step backspace{nullptr, SDLK_BACKSPACE, KMOD_NONE};
    const Step ctrl_a{nullptr, SDLK_a, KMOD_LCTRL};
    const Step ctrl_v{nullptr, SDLK_v, KMOD_LCTRL};
    struct Case {
        const char* what;
        const char* clipboard;
        const char* initial;
        std::vector<Step> steps;
        const char* result;
        size_t updates;
    };
    const Case cases[] = {
        {"Backspace after a 2-byte character", "", "aé", {backspace}, "a", 1},
        {"Backspace after a 3-byte character", "", "a€", {backspace}, "a", 1},
        {"Backspace after a 4-byte character", "", "a😀", {backspace}, "a", 1},
        {"Backspace twice", "", "xa😀", {backspace, backspace}, "x", 2},
        {"Backspace on empty text", "", "", {backspace}, "", 1},
        {"Ctrl+A then a letter", "", "old text", {ctrl_a, {"x", 0, 0}}, "x", 1},
        {"right Ctrl+A then a letter", "", "old text", {{nullptr, SDLK_a, KMOD_RCTRL}, {"x", 0, 0}}, "x", 1},
        {"Ctrl+A then Backspace", "", "old text", {ctrl_a, backspace}, "", 1},
        {"Ctrl+Backspace", "", "old text", {{nullptr, SDLK_BACKSPACE, KMOD_RCTRL}}, "", 1},
        {"Ctrl+Delete", "", "old text", {{nullptr, SDLK_DELETE, KMOD_LCTRL}}, "", 1},
        {"Delete alone reports the same text", "", "abc", {{nullptr, SDLK_DELETE, KMOD_NONE}}, "abc", 1},
        {"other keys do nothing", "", "abc",
         {{nullptr, SDLK_LEFT, KMOD_NONE}, {nullptr, SDLK_a, KMOD_NONE}, {nullptr, SDLK_z, KMOD_LCTRL}}, "abc", 0},
        {"Ctrl+V joins the lines", "line1\r\nline2\n", "x", {ctrl_v}, "xline1line2", 1},
        {"Ctrl+A then Ctrl+V replaces", "line1\r\nline2", "old", {ctrl_a, ctrl_v}, "line1line2", 1},
        {"Ctrl+V with an empty clipboard", "", "abc", {ctrl_v}, "abc", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TextInputHarness h;
        ASSERT_TRUE(h.sdl_ok) << SDL_GetError();
        SDL_SetClipboardText(c.clipboard);
        h.Activity("showKeyboardInput", {JniVal::FromInt(0x55), JniVal::FromInt(0), JniVal::FromInt(0),
                                         JniVal::FromInt(0), JniVal::FromInt(0), h.Str(c.initial)});
        for (const Step& s : c.steps) {
            if (s.text) {
                h.runtime.OnTextInput(s.text);
            } else {
                h.Key(s.key, s.modifiers);
            }
        }
        EXPECT_EQ(h.runtime.keyboard_text, c.result);
        const std::vector<Report> reports = h.Reports();
        EXPECT_EQ(reports.size(), c.updates);
        if (!reports.empty()) {
            EXPECT_EQ(reports.back(), (Report{kUpdate, c.result}));
        }
    }
}

TEST(TextInput, CtrlCCopiesWithoutAReport) {
    TextInputHarness h;
    ASSERT_TRUE(h.sdl_ok) << SDL_GetError();
    h.ShowKeyboard(0);
    h.runtime.OnTextInput("copy me é");
    h.Answering(0);
    h.Key(SDLK_c, KMOD_RCTRL);
    char* clip = SDL_GetClipboardText();
    EXPECT_STREQ(clip, "copy me é");
    SDL_free(clip);
    EXPECT_TRUE(h.Reports().empty());
}

TEST(TextInput, ReturnEscapeAndKeypadEnterFinishWithTheText) {
    for (int32_t key : {SDLK_RETURN, SDLK_ESCAPE, SDLK_KP_ENTER}) {
        SCOPED_TRACE(key);
        TextInputHarness h;
        h.ShowKeyboard(0);
        EXPECT_TRUE(SDL_IsTextInputActive());
        h.runtime.OnTextInput("done");
        h.Key(SDLK_a, KMOD_LCTRL);
        h.Key(key);
        EXPECT_FALSE(h.runtime.replace_on_input);
        EXPECT_FALSE(h.runtime.keyboard_shown);
        EXPECT_FALSE(SDL_IsTextInputActive());
        EXPECT_EQ(h.Reports(), (std::vector<Report>{{kUpdate, "done"}, {kKeyboardDone, "done"}}));
        // Nothing takes keys any more.
        h.runtime.OnTextInput("late");
        h.Key(key);
        EXPECT_EQ(h.Reports().size(), 2u);
    }
}

TEST(TextInput, HidingReportsNothingADismissalReportsDone) {
    TextInputHarness h;
    h.ShowKeyboard(0);
    h.runtime.OnTextInput("ab");
    h.Activity("hideKeyboardInput");
    EXPECT_FALSE(h.runtime.keyboard_shown);
    EXPECT_FALSE(SDL_IsTextInputActive());
    h.runtime.OnTextBlurOrDismiss();
    EXPECT_EQ(h.Reports(), h.Updates({"ab"}));

    h.ShowKeyboard(0);
    h.runtime.OnTextInput("cd");
    h.runtime.OnTextBlurOrDismiss();
    EXPECT_EQ(h.Reports(), (std::vector<Report>{{kUpdate, "ab"}, {kUpdate, "cd"}, {kKeyboardDone, "cd"}}));
}

TEST(TextInput, TheCheatInputReportsOnlyItsDoneTextCutTo256Bytes) {
    TextInputHarness h;
    h.Activity("showCheatInput", {JniVal::FromInt(0x99), h.Str("ab")});
    EXPECT_TRUE(h.runtime.keyboard_shown);
    EXPECT_TRUE(h.runtime.cheat_input);
    EXPECT_TRUE(SDL_IsTextInputActive());
    h.runtime.OnTextInput("c");
    h.runtime.OnTextInput(std::string(300, 'x').c_str());
    h.Key(SDLK_BACKSPACE);
    h.runtime.OnTextInput("é");  // two bytes with room for one: dropped whole
    EXPECT_TRUE(h.Reports().empty());
    h.Key(SDLK_RETURN);
    const std::vector<GuestRecord> records = h.Records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].kind, kCheatDone);
    EXPECT_EQ(std::string(records[0].text, records[0].length), "abc" + std::string(252, 'x'));
    EXPECT_EQ(records[0].value, 0x99u);
    EXPECT_TRUE(h.runtime.cheat_input) << "kept until the next keyboard input";
    h.ShowKeyboard(0);
    EXPECT_FALSE(h.runtime.cheat_input);
}

TEST(TextInput, ADoneNativeMayStartANewKeyboardInput) {
    TextInputHarness h;
    h.Answering(0, /*restart_on_done=*/true);
    h.ShowKeyboard(0);
    h.runtime.OnTextInput("go");
    h.Key(SDLK_RETURN);
    EXPECT_EQ(h.Reports(), (std::vector<Report>{{kUpdate, "go"}, {kKeyboardDone, "go"}}));
    // The session the native started inside its report stands.
    EXPECT_TRUE(h.runtime.keyboard_shown);
    EXPECT_TRUE(SDL_IsTextInputActive());
    EXPECT_EQ(h.runtime.keyboard_callback, 0x77u);
    EXPECT_EQ(h.runtime.keyboard_max_length, 7);
    EXPECT_EQ(h.runtime.keyboard_text, "again");
    h.runtime.OnTextInput("xyz");
    EXPECT_EQ(h.Reports().back(), (Report{kUpdate, "AGAINXY"}));
    EXPECT_EQ(h.Records().back().value, 0x77u);
}

TEST(TextInput, ReportsLeaveNoObjectsBehind) {
    TextInputHarness h;
    h.ShowKeyboard(0);
    h.runtime.OnTextInput("a");
    const size_t live = h.jvm.LiveHandleCount();
    for (int i = 0; i < 50; ++i) h.runtime.OnTextInput("b");
    h.Key(SDLK_BACKSPACE);
    EXPECT_EQ(h.jvm.LiveHandleCount(), live);

    const uint64_t field = h.Activity("createTextField", {JniVal::FromInt(0x42), h.Str("")}).Handle();
    h.Activity("hideKeyboardInput");
    h.Answering(1);
    const size_t with_field = h.jvm.LiveHandleCount();
    for (int i = 0; i < 50; ++i) h.runtime.OnTextInput("c");
    EXPECT_EQ(h.jvm.LiveHandleCount(), with_field);
    EXPECT_NE(field, 0u);
}

TEST(TextFields, ACreatedFieldTakesTheTextAndOnlyAStringAnswerReplacesIt) {
    TextInputHarness h;
    const uint64_t field = h.Activity("createTextField", {JniVal::FromInt(0x42), h.Str("start")}).Handle();
    ASSERT_NE(field, 0u);
    const auto object = h.jvm.GetJniObject(field);
    EXPECT_EQ(object->class_name, kTextField);
    EXPECT_EQ(object->vm_holds, 1) << "held while it takes the text";
    EXPECT_EQ(h.jvm.GetInstanceField(field, "callbackptr").l, 0x42);
    EXPECT_EQ(h.Text(h.jvm.GetInstanceField(field, "text")), "start");
    EXPECT_TRUE(h.runtime.text_field_active);
    EXPECT_EQ(h.runtime.text_field_object, field);
    EXPECT_TRUE(SDL_IsTextInputActive());

    const struct {
        int32_t answer;
        const char* typed;
        const char* reported;
        const char* result;
    } steps[] = {
        {0, "x", "startx", "startx"},            // null keeps the typed text
        {1, "y", "startxy", "replaced"},         // a String replaces it
        {2, "z", "replacedz", "replacedz"},      // another object does not wipe it
        {0, nullptr, "replaced", "replaced"},    // Backspace
    };
    for (const auto& s : steps) {
        h.Answering(s.answer);
        if (s.typed) {
            h.runtime.OnTextInput(s.typed);
        } else {
            h.Key(SDLK_BACKSPACE);
        }
        const std::vector<GuestRecord> records = h.Records();
        ASSERT_EQ(records.size(), 1u) << s.reported;
        EXPECT_EQ(records[0].kind, kTextChanged);
        EXPECT_EQ(std::string(records[0].text, records[0].length), s.reported);
        EXPECT_EQ(records[0].object, field);
        EXPECT_EQ(records[0].value, 0x42u);
        EXPECT_EQ(h.runtime.text_field_text, s.result);
    }

    // Return ends the field's input without telling the game.
    h.Answering(0);
    h.Key(SDLK_RETURN);
    EXPECT_FALSE(h.runtime.text_field_active);
    EXPECT_FALSE(SDL_IsTextInputActive());
    EXPECT_EQ(h.runtime.text_field_object, field);
    EXPECT_TRUE(h.Reports().empty());
}

TEST(TextFields, MethodsSwitchTheShownFieldOnly) {
    TextInputHarness h;
    const uint64_t other = h.Activity("createTextField", {JniVal::FromInt(0x1), h.Str("first")}).Handle();
    const uint64_t field = h.Activity("createTextField", {JniVal::FromInt(0x2), h.Str("second")}).Handle();
    EXPECT_EQ(h.jvm.GetJniObject(other)->vm_holds, 0) << "a replaced field is let go";
    EXPECT_EQ(h.jvm.GetJniObject(field)->vm_holds, 1);
    EXPECT_EQ(h.runtime.text_field_object, field);

    h.Field(other, "setText", {h.Str("other text")});
    EXPECT_EQ(h.Text(h.jvm.GetInstanceField(other, "text")), "other text");
    EXPECT_EQ(h.runtime.text_field_text, "second");
    h.Field(field, "setText", {h.Str("new")});
    EXPECT_EQ(h.Text(h.jvm.GetInstanceField(field, "text")), "new");
    EXPECT_EQ(h.runtime.text_field_text, "new");
    h.Field(field, "setText");
    EXPECT_EQ(h.runtime.text_field_text, "new");

    const struct {
        uint64_t receiver;
        const char* method;
        JniArgs args;
        bool active;
    } steps[] = {
        {field, "setVisible", {JniVal::FromInt(0)}, false},
        {other, "setVisible", {JniVal::FromInt(1)}, false},
        {field, "setEnabled", {JniVal::FromInt(1)}, true},
        {field, "setEnabled", {}, false},
        {field, "show", {}, true},
        {field, "setHint", {h.Str("hint")}, true},
        {field, "setBounds", {JniVal::FromInt(1), JniVal::FromInt(2), JniVal::FromInt(3), JniVal::FromInt(4)}, true},
        {other, "hide", {}, false},
    };
    for (const auto& s : steps) {
        h.Field(s.receiver, s.method, s.args);
        EXPECT_EQ(h.runtime.text_field_active, s.active) << s.method;
        EXPECT_EQ(SDL_IsTextInputActive(), s.active) << s.method;
    }

    h.Field(field, "show");
    h.Activity("removeTextField", {JniVal::FromHandle(other)});
    EXPECT_TRUE(h.runtime.text_field_active);
    h.Activity("removeTextField", {JniVal::FromHandle(field)});
    EXPECT_FALSE(h.runtime.text_field_active);
    EXPECT_EQ(h.runtime.text_field_object, 0u);
    EXPECT_EQ(h.runtime.text_field_callback, 0u);
    EXPECT_FALSE(SDL_IsTextInputActive());
    h.runtime.OnTextInput("nowhere");
    EXPECT_TRUE(h.Reports().empty());
}

TEST(TextFields, FieldsAreHeldOnlyWhileTheRuntimeRecordsThem) {
    TextInputHarness h;
    // As the game makes them: each field only in its native's local frame.
    auto create = [&h] {
        h.jvm.PushLocalFrame();
        const uint64_t field = h.Activity("createTextField", {JniVal::FromInt(0x42), h.Str("text")}).Handle();
        h.jvm.PopLocalFrame(0);
        return field;
    };
    const uint64_t first = create();
    const size_t live = h.jvm.LiveHandleCount();
    for (int i = 0; i < 100; ++i) create();
    EXPECT_EQ(h.jvm.LiveHandleCount(), live);
    EXPECT_FALSE(h.jvm.GetJniObject(first));
    // The recorded field still reaches the game; removed, it goes with its text.
    h.Answering(0);
    h.runtime.OnTextInput("x");
    ASSERT_EQ(h.Records().size(), 1u);
    EXPECT_EQ(h.Records()[0].object, h.runtime.text_field_object);
    EXPECT_TRUE(h.jvm.GetJniObject(h.runtime.text_field_object));
    h.Activity("removeTextField", {JniVal::FromHandle(h.runtime.text_field_object)});
    EXPECT_EQ(h.jvm.LiveHandleCount(), live - 2);
}

TEST(TextFields, TheKeyboardTakesTheTextWhileBothAreActive) {
    TextInputHarness h;
    h.Activity("createTextField", {JniVal::FromInt(0x42), h.Str("field")});
    h.ShowKeyboard(0);
    h.runtime.OnTextInput("k");
    EXPECT_EQ(h.runtime.keyboard_text, "k");
    EXPECT_EQ(h.runtime.text_field_text, "field");
    // Hiding the keyboard leaves the field's text input running.
    h.Activity("hideKeyboardInput");
    EXPECT_TRUE(SDL_IsTextInputActive());
    h.runtime.OnTextInput("f");
    EXPECT_EQ(h.runtime.text_field_text, "fieldf");
    // A keyboard finished over an active field leaves the field taking text.
    h.ShowKeyboard(0);
    h.Key(SDLK_RETURN);
    EXPECT_TRUE(SDL_IsTextInputActive());
    EXPECT_TRUE(h.runtime.text_field_active);
    EXPECT_EQ(h.Reports(),
              (std::vector<Report>{{kUpdate, "k"}, {kTextChanged, "fieldf"}, {kKeyboardDone, ""}}));
}

}  // namespace
