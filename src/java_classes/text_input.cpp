// The runtime's text input: the keyboard text (plain or cheat) and the active text field's text,
// edited from the window system's text events and a few editing keys, with every change and the
// final text reported to the game's natives. Main thread only.
#include <SDL.h>

#include <functional>
#include <string>
#include <utility>

#include "guest/elf_loader.h"
#include "java_classes/varnholt_runtime.h"
#include "jvm/fake_jvm.h"

namespace {

constexpr const char* kKeyboardUpdateNative = "Java_com_varnholt_torvane_MainActivity_onKeyboardInputUpdate";
constexpr const char* kKeyboardDoneNative = "Java_com_varnholt_torvane_MainActivity_onKeyboardInputDone";
constexpr const char* kCheatDoneNative = "Java_com_varnholt_torvane_MainActivity_onCheatInputDone";
constexpr const char* kTextChangedNative = "Java_com_varnholt_torvane_TextField_onTextInputChanged";

// Classification on byte values, so that bytes of multi-byte characters (0x80 and above) are
// never letters, digits or white space.
bool IsAsciiLetterOrDigit(unsigned char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool IsAsciiSpace(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool IsContinuationByte(unsigned char c) { return (c & 0xC0) == 0x80; }

// The length of the longest prefix of at most `limit` bytes that does not end inside a UTF-8
// character: a cut inside one steps back to its first byte (at most three steps, the longest
// character being four bytes).
size_t WholeCharacterPrefix(const std::string& text, size_t limit) {
    if (text.size() <= limit) return text.size();
    size_t cut = limit;
    for (int step = 0; step < 3 && cut > 0 && IsContinuationByte(text[cut]); ++step) --cut;
    return IsContinuationByte(text[cut]) ? limit : cut;
}

void RemoveLastCharacter(std::string& text) {
    while (!text.empty()) {
        const unsigned char removed = text.back();
        text.pop_back();
        if (!IsContinuationByte(removed)) break;
    }
}

std::string FilteredKeyboardText(const VarnholtRuntime& r) {
    std::string out;
    out.reserve(r.keyboard_text.size());
    for (char ch : r.keyboard_text) {
        const unsigned char c = static_cast<unsigned char>(ch);
        if (r.keyboard_alnum_only && !IsAsciiLetterOrDigit(c)) continue;
        if (!r.keyboard_alnum_only && r.keyboard_alnum_space_only && !IsAsciiLetterOrDigit(c) && !IsAsciiSpace(c)) {
            continue;
        }
        out.push_back(r.keyboard_uppercase && c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : ch);
    }
    if (r.keyboard_max_length > 0) out.resize(WholeCharacterPrefix(out, static_cast<size_t>(r.keyboard_max_length)));
    return out;
}

// The clipboard's text without its CR and LF bytes; false when the clipboard holds no text.
bool ClipboardTextOnOneLine(std::string& line) {
    char* clip = SDL_GetClipboardText();
    if (!clip) return false;
    for (const char* p = clip; *p; ++p) {
        if (*p != '\r' && *p != '\n') line.push_back(*p);
    }
    const bool any = clip[0] != 0;
    SDL_free(clip);
    return any;
}

// Calls the game's export `name` with (env, object, a new String of the text, callback) inside a
// local frame of its own, so that the String made for the call is released with it.
// `read_answer` sees the native's result while that frame still holds it.
void CallTextNative(VarnholtRuntime& r, const char* name, uint64_t object, const std::string& text, uint64_t callback,
                    const std::function<void(uint64_t answer)>& read_answer = {}) {
    const uint64_t address = r.loader.FindExport(name);
    if (address == 0) return;
    r.jvm.PushLocalFrame();
    const uint64_t string = r.jvm.NewStringUtf(text);
    r.jvm.CallGameNative(address, {object, string, callback}, {}, read_answer);
    r.jvm.PopLocalFrame(0);
}

void ReportKeyboardText(VarnholtRuntime& r, const char* name) {
    if (r.keyboard_callback == 0) return;
    CallTextNative(r, name, r.activity_object, r.keyboard_text, r.keyboard_callback);
}

std::string* TextTarget(VarnholtRuntime& r) {
    if (r.keyboard_shown) return &r.keyboard_text;
    if (r.text_field_active) return &r.text_field_text;
    return nullptr;
}

}  // namespace

void VarnholtRuntime::StartTextInput() { SDL_StartTextInput(); }

void VarnholtRuntime::StopTextInputUnless(bool still_needed) {
    if (!still_needed) SDL_StopTextInput();
}

void VarnholtRuntime::OnTextInput(const char* text) {
    std::string* target = TextTarget(*this);
    if (text == nullptr || text[0] == 0 || target == nullptr) return;
    if (replace_on_input) {
        target->clear();
        replace_on_input = false;
    }
    target->append(text);
    FilterAndDispatchTextUpdate();
}

void VarnholtRuntime::OnTextKeyDown(int32_t keycode, uint16_t modifiers) {
    std::string* target = TextTarget(*this);
    if (target == nullptr) return;
    const bool ctrl = (modifiers & KMOD_CTRL) != 0;
    if (keycode == SDLK_a && ctrl) {
        replace_on_input = true;
    } else if (keycode == SDLK_BACKSPACE || keycode == SDLK_DELETE) {
        if (ctrl || replace_on_input) {
            target->clear();
            replace_on_input = false;
        } else if (keycode == SDLK_BACKSPACE) {
            RemoveLastCharacter(*target);
        }
        FilterAndDispatchTextUpdate();
    } else if (keycode == SDLK_v && ctrl) {
        std::string line;
        if (!ClipboardTextOnOneLine(line)) return;
        if (replace_on_input) {
            target->clear();
            replace_on_input = false;
        }
        target->append(line);
        FilterAndDispatchTextUpdate();
    } else if (keycode == SDLK_c && ctrl) {
        SetClipboardText(*target);
    } else if (keycode == SDLK_RETURN || keycode == SDLK_ESCAPE || keycode == SDLK_KP_ENTER) {
        replace_on_input = false;
        FinishTextInput();
    }
}

void VarnholtRuntime::RecordTextField(uint64_t field) {
    if (field == text_field_object) return;
    if (field != 0) jvm.AddVmHold(field);
    const uint64_t previous = std::exchange(text_field_object, field);
    if (previous != 0) jvm.DropVmHold(previous);
}

void VarnholtRuntime::OnTextBlurOrDismiss() {
    if (keyboard_shown || text_field_active) FinishTextInput();
}

void VarnholtRuntime::FilterAndDispatchTextUpdate() {
    if (keyboard_shown) {
        keyboard_text = FilteredKeyboardText(*this);
        if (!cheat_input) ReportKeyboardText(*this, kKeyboardUpdateNative);
    } else if (text_field_active && text_field_object != 0 && text_field_callback != 0) {
        // Only a String answer replaces the text: any other object would wipe it.
        CallTextNative(*this, kTextChangedNative, text_field_object, text_field_text, text_field_callback,
                       [this](uint64_t answer) {
                           const auto object = jvm.GetJniObject(answer);
                           if (object && object->kind == JniObjectKind::String) text_field_text = object->utf8;
                       });
    }
}

void VarnholtRuntime::FinishTextInput() {
    if (keyboard_shown) {
        // The state is settled before the report, so a done native may start a new input.
        keyboard_shown = false;
        StopTextInputUnless(text_field_active);
        ReportKeyboardText(*this, cheat_input ? kCheatDoneNative : kKeyboardDoneNative);
    } else if (text_field_active) {
        text_field_active = false;
        StopTextInputUnless(false);
    }
}
