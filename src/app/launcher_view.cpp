// The launcher window on GTK 3: builds the controls the model lists, measures texts with Pango,
// runs the dialogs and hands every answer to the model.
#include <gtk/gtk.h>

#include <cmath>
#include <cstdio>
#include <vector>

#include "app/launcher_model.h"
#include "app/launcher_ui.h"
#include "app/png_writer.h"
#include "platform/file_replace.h"
#include "settings/default_paths.h"

namespace fs = std::filesystem;

namespace {

// The controls of the sections use a compact size; every size is in pixels.
constexpr const char* kStyle = R"css(
.tvn-small { font-size: 12px; min-height: 0; padding-top: 1px; padding-bottom: 1px; }
.tvn-small button { font-size: 12px; min-height: 0; padding-top: 0; padding-bottom: 0; }
.tvn-path { font-family: monospace; font-size: 11px; min-height: 0; padding-top: 0; padding-bottom: 0; }
.tvn-large { font-size: 13px; min-height: 0; padding-top: 4px; padding-bottom: 4px; }
.tvn-secondary { color: alpha(currentColor, 0.62); }
.tvn-ready { color: #26a269; }
.tvn-not-ready { color: #c64600; }
)css";

// Holds one run of the launcher: the window, the widgets Play reads back, the working copy of the
// config and options, and whether Play started the game. Buttons get a pointer to it, so it must
// outlive the main loop.
struct Launcher {
    GtkWidget* window = nullptr;
    GtkWidget* content = nullptr;
    // Set by NewControl from the Status control; RefreshStatus writes its text and colour class.
    GtkWidget* status = nullptr;
    // These handles are kept by NewControl so Play can read the edited values back from the
    // widgets.
    GtkWidget* data_field = nullptr;
    GtkWidget* apk_field = nullptr;
    GtkWidget* mode = nullptr;
    GtkWidget* quality = nullptr;
    GtkWidget* vsync = nullptr;
    GtkWidget* verbose = nullptr;
    std::vector<GtkWidget*> layout_roots;  // the window's content, then the two sections' insides
    // Working copy of the caller's config; it is copied back only when Play starts the game.
    PcConfig cfg;
    LauncherOptions opts;
    // Set only by Play after PressPlay says to start; Quit clears it.
    bool play_pressed = false;
};

// ---- Measuring ----

PangoFontDescription* NewFont(LauncherFont font) {
    // Starts from the desktop's gtk-font-name, or "Sans" when unset, so family and style follow
    // the theme; then the model's monospace flag, pixel size and weight override it. The caller
    // frees the description.
    const LauncherFontSpec spec = LauncherFontOf(font);
    gchar* base_name = nullptr;
    g_object_get(gtk_settings_get_default(), "gtk-font-name", &base_name, nullptr);
    PangoFontDescription* desc = pango_font_description_from_string(base_name ? base_name : "Sans");
    g_free(base_name);
    if (spec.monospace) pango_font_description_set_family(desc, "Monospace");
    // Absolute size is in device pixels, matching the px sizes in kStyle rather than points.
    pango_font_description_set_absolute_size(desc, spec.size * PANGO_SCALE);
    // The model's weight is passed on as a raw Pango weight number, such as 700 for bold.
    pango_font_description_set_weight(desc, static_cast<PangoWeight>(spec.weight));
    return desc;
}

// Sets the text and returns its logical height in pixels, which spans every wrapped line with its
// line spacing, not just the inked part.
double LayoutHeight(PangoLayout* layout, const char* text) {
    pango_layout_set_text(layout, text, -1);
    PangoRectangle logical{};
    pango_layout_get_pixel_extents(layout, nullptr, &logical);
    return logical.height;
}

// The wrapped height of a text, as the labels that show it lay it out.
double TextHeight(GtkWidget* widget, const std::string& text, LauncherFont font, double width, int32_t lines) {
    // The layout comes from the widget's own context, so resolution and font options match what
    // the labels will draw with.
    PangoLayout* layout = gtk_widget_create_pango_layout(widget, nullptr);
    PangoFontDescription* desc = NewFont(font);
    pango_layout_set_font_description(layout, desc);
    pango_font_description_free(desc);
    pango_layout_set_wrap(layout, PANGO_WRAP_WORD);
    // One line's height is measured before any width is set, so "Ag" cannot wrap; the pair covers
    // both ascender and descender.
    const double line_height = LayoutHeight(layout, "Ag");
    // Width is given in Pango units; with PANGO_WRAP_WORD the text then breaks at word ends, as
    // the labels from NewLabel do.
    pango_layout_set_width(layout, static_cast<int>(width * PANGO_SCALE));
    const double height = LayoutHeight(layout, text.c_str());
    g_object_unref(layout);
    // The model's ClampTextHeight turns the raw height, the one-line height and the line count
    // into the height used for layout.
    return ClampTextHeight(height, line_height, lines);
}

// ---- Building ----

void AddClass(GtkWidget* widget, const char* name) {
    gtk_style_context_add_class(gtk_widget_get_style_context(widget), name);
}

// The font goes on as a label attribute rather than CSS, so the label draws with the same
// description TextHeight measured.
void SetFont(GtkWidget* label, LauncherFont font) {
    PangoAttrList* attrs = pango_attr_list_new();
    PangoFontDescription* desc = NewFont(font);
    pango_attr_list_insert(attrs, pango_attr_font_desc_new(desc));
    // The attribute keeps its own copy of the description, so it can be freed at once.
    pango_font_description_free(desc);
    gtk_label_set_attributes(GTK_LABEL(label), attrs);
    pango_attr_list_unref(attrs);
}

// Top-left aligned and word-wrapped in the same way TextHeight measures, so the measured height
// fits the label.
GtkWidget* NewLabel(const LauncherControl& c) {
    GtkWidget* label = gtk_label_new(c.text.c_str());
    SetFont(label, c.font);
    gtk_label_set_xalign(GTK_LABEL(label), 0);
    gtk_label_set_yalign(GTK_LABEL(label), 0);
    gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
    gtk_label_set_line_wrap_mode(GTK_LABEL(label), PANGO_WRAP_WORD);
    if (c.lines > 0) {
        // GTK honours a line limit only together with ellipsizing, so both are set; the text then
        // ends in an ellipsis instead of growing.
        gtk_label_set_lines(GTK_LABEL(label), c.lines);
        gtk_label_set_ellipsize(GTK_LABEL(label), PANGO_ELLIPSIZE_END);
    }
    if (c.secondary) AddClass(label, "tvn-secondary");
    return label;
}

// Entries are appended in order, so row index selected is names[selected]; Play reads the active
// row back as the enum value.
GtkWidget* NewChoice(const char* const* names, size_t count, int32_t selected) {
    GtkWidget* combo = gtk_combo_box_text_new();
    for (size_t i = 0; i < count; ++i) gtk_combo_box_text_append_text(GTK_COMBO_BOX_TEXT(combo), names[i]);
    gtk_combo_box_set_active(GTK_COMBO_BOX(combo), selected);
    AddClass(combo, "tvn-small");
    return combo;
}

// The control's text becomes the placeholder shown while the path is empty. One width character
// lets the layout's size request, not the path length, set the width; Enter activates the default
// widget, which BuildWindow makes Play.
GtkWidget* NewPathField(const LauncherControl& c, const std::string& path) {
    GtkWidget* entry = gtk_entry_new();
    gtk_entry_set_placeholder_text(GTK_ENTRY(entry), c.text.c_str());
    gtk_entry_set_text(GTK_ENTRY(entry), path.c_str());
    gtk_entry_set_width_chars(GTK_ENTRY(entry), 1);
    gtk_entry_set_activates_default(GTK_ENTRY(entry), TRUE);
    AddClass(entry, "tvn-path");
    return entry;
}

void OnAction(GtkButton* button, gpointer data);

// The action is stored on the button under "tvn-action", so the one handler OnAction serves every
// button and reads it back; the Launcher passed as data must outlive the button.
GtkWidget* NewButton(const LauncherControl& c, Launcher& l) {
    GtkWidget* button = gtk_button_new_with_label(c.text.c_str());
    // Main buttons get the larger style, section buttons the compact one.
    AddClass(button, c.widget == LauncherWidget::Button ? "tvn-large" : "tvn-small");
    g_object_set_data(G_OBJECT(button), "tvn-action", GINT_TO_POINTER(static_cast<int>(c.action)));
    g_signal_connect(button, "clicked", G_CALLBACK(OnAction), &l);
    return button;
}

// Builds a frame titled in the section font holding a GtkFixed; the GtkFixed is handed back
// through inside so the section's own controls can be placed in it by position.
GtkWidget* NewSection(const LauncherControl& c, GtkWidget*& inside) {
    GtkWidget* frame = gtk_frame_new(nullptr);
    GtkWidget* title = gtk_label_new(c.text.c_str());
    SetFont(title, c.font);
    gtk_frame_set_label_widget(GTK_FRAME(frame), title);
    inside = gtk_fixed_new();
    gtk_container_add(GTK_CONTAINER(frame), inside);
    return frame;
}

// The height a section box adds around its contents, measured once per process on an empty
// section with its titled frame.
double BoxChromeHeight() {
    // A negative value marks "not measured yet"; the static keeps the result for every later
    // window in the process.
    static double chrome = -1;
    if (chrome < 0) {
        LauncherControl section;
        section.text = "Game data";
        section.font = LauncherFont::Section;
        GtkWidget* inside = nullptr;
        // Sinking takes the floating reference, so the frame can be destroyed and then released
        // although no parent ever owned it.
        GtkWidget* frame = GTK_WIDGET(g_object_ref_sink(NewSection(section, inside)));
        gtk_widget_show_all(frame);
        int minimum = 0, natural = 0;
        gtk_widget_get_preferred_height(frame, &minimum, &natural);
        // The inside GtkFixed has no children, so the minimum height of this section is all frame
        // and title.
        chrome = minimum;
        gtk_widget_destroy(frame);
        g_object_unref(frame);
    }
    return chrome;
}

// The widget for one control, with the handles Play and the status need kept.
GtkWidget* NewControl(const LauncherControl& c, Launcher& l, GtkWidget*& section_inside) {
    // Each case returns the new widget; the assignment expressions also keep its handle in the
    // Launcher.
    switch (c.widget) {
        case LauncherWidget::Label: return NewLabel(c);
        case LauncherWidget::Status: return l.status = NewLabel(c);
        // Only sections set section_inside; BuildWindow uses it as the pane for the controls that
        // follow.
        case LauncherWidget::Section: return NewSection(c, section_inside);
        case LauncherWidget::PathField:
            // Any path field that is not the data folder is taken as the APK field.
            return c.field == LauncherField::DataFolder ? l.data_field = NewPathField(c, l.cfg.readonly_files_dir)
                                                        : l.apk_field = NewPathField(c, l.cfg.apk_path);
        case LauncherWidget::SectionButton:
        case LauncherWidget::Button: return NewButton(c, l);
        case LauncherWidget::ModeChoice:
            // The counts 3 and 4 must match the name arrays, since the enum value is used directly
            // as the row index.
            return l.mode = NewChoice(kLauncherModeNames, 3, static_cast<int32_t>(l.cfg.window_mode));
        case LauncherWidget::QualityChoice:
            return l.quality = NewChoice(kLauncherQualityNames, 4, static_cast<int32_t>(l.cfg.quality_preset));
        case LauncherWidget::CheckBox: {
            GtkWidget* check = gtk_check_button_new_with_label(c.text.c_str());
            AddClass(check, "tvn-small");
            const bool vsync = c.field == LauncherField::Vsync;
            gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(check), vsync ? l.cfg.vsync : l.cfg.verbose_logs);
            // The assignment picks the vsync or verbose handle and also returns the check button.
            return (vsync ? l.vsync : l.verbose) = check;
        }
    }
    return nullptr;
}

// Recomputes the status from the working config, then removes the opposite colour class before
// adding the current one, so the label never carries both.
void RefreshStatus(Launcher& l) {
    const LauncherStatus status = DescribeLauncherStatus(l.cfg);
    gtk_label_set_text(GTK_LABEL(l.status), status.text.c_str());
    GtkStyleContext* style = gtk_widget_get_style_context(l.status);
    gtk_style_context_remove_class(style, status.ready ? "tvn-not-ready" : "tvn-ready");
    gtk_style_context_add_class(style, status.ready ? "tvn-ready" : "tvn-not-ready");
}

// The close button ends the program, as Quit would not: nothing else is started.
gboolean OnClose(GtkWidget*, GdkEvent*, gpointer) {
    // Every stdio stream is flushed first, because _Exit skips the normal flush and atexit
    // handlers.
    std::fflush(nullptr);
    std::_Exit(0);
}

// The window keeps the content size: a non-resizable window would grow to the labels' unwrapped
// width instead.
void FixWindowSize(GtkWidget* window, double width, double height) {
    // Equal minimum and maximum hints pin the window; width is truncated and height rounded up, so
    // a height of 612.4 becomes 613.
    GdkGeometry geometry{};
    geometry.min_width = geometry.max_width = static_cast<int>(width);
    geometry.min_height = geometry.max_height = static_cast<int>(std::ceil(height));
    // The default size matches the hints, so the window is already at the pinned size when first
    // shown.
    gtk_window_set_default_size(GTK_WINDOW(window), geometry.min_width, geometry.min_height);
    gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &geometry,
                                  static_cast<GdkWindowHints>(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE));
}

// The provider is attached to the screen, which outlives each window, so a second launcher run
// would stack a duplicate; the flag prevents that.
void AddStyleOnce() {
    static bool added = false;
    if (added) return;
    added = true;
    GtkCssProvider* css = gtk_css_provider_new();
    gtk_css_provider_load_from_data(css, kStyle, -1, nullptr);
    gtk_style_context_add_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(css),
                                              GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    // The screen holds its own reference, so dropping ours leaves the style active.
    g_object_unref(css);
}

// Order matters: the style and the window must exist before measuring, since TextHeight creates
// layouts from l.window, and every size comes from that measuring before any control is built.
void BuildWindow(Launcher& l) {
    AddStyleOnce();

    l.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(l.window), kLauncherWindowTitle);
    gtk_window_set_position(GTK_WINDOW(l.window), GTK_WIN_POS_CENTER);
    // Closing goes to OnClose, which ends the process instead of returning from gtk_main.
    g_signal_connect(l.window, "delete-event", G_CALLBACK(OnClose), nullptr);

    // The model measures every text through this callback, so its layout uses the fonts the labels
    // will draw with.
    const LauncherTextMeasure measure = [&l](const std::string& text, LauncherFont font, double width, int32_t lines) {
        return TextHeight(l.window, text, font, width, lines);
    };
    // BoxChromeHeight lets the model reserve room for each section's frame and title.
    const LauncherLayout layout = MeasureLauncherLayout(measure, BoxChromeHeight());
    const std::vector<LauncherControl> controls = LauncherControls(layout, measure);

    l.content = gtk_fixed_new();
    gtk_widget_set_size_request(l.content, static_cast<int>(kLauncherContentWidth),
                                static_cast<int>(layout.content_height));
    gtk_container_add(GTK_CONTAINER(l.window), l.content);
    FixWindowSize(l.window, kLauncherContentWidth, layout.content_height);
    // Layout roots start with the content; each section's inside is appended in build order, which
    // the layout check reads back.
    l.layout_roots = {l.content};
    // Pane 0 is the content; slots 1 and 2 are filled when a section names them as its inner pane,
    // so a section has to come before the controls placed in it.
    GtkWidget* panes[3] = {l.content, nullptr, nullptr};
    for (const LauncherControl& c : controls) {
        GtkWidget* inside = nullptr;
        GtkWidget* widget = NewControl(c, l, inside);
        if (inside) {
            panes[static_cast<int>(c.inner)] = inside;
            l.layout_roots.push_back(inside);
        }
        // Each control is pinned to its model frame rounded to whole pixels; lround rounds halves
        // away from zero, so x 12.5 gives 13.
        gtk_widget_set_size_request(widget, static_cast<int>(std::lround(c.frame.width)),
                                    static_cast<int>(std::lround(c.frame.height)));
        gtk_fixed_put(GTK_FIXED(panes[static_cast<int>(c.pane)]), widget, static_cast<int>(std::lround(c.frame.x)),
                      static_cast<int>(std::lround(c.frame.y)));
        // Play becomes the default and the focused widget, so Enter, also from a path field,
        // presses Play.
        if (c.action == LauncherAction::Play) {
            gtk_widget_set_can_default(widget, TRUE);
            gtk_window_set_default(GTK_WINDOW(l.window), widget);
            gtk_window_set_focus(GTK_WINDOW(l.window), widget);
        }
    }
    // Sets the first status text and colour now that the status label exists.
    RefreshStatus(l);
}

// ---- Dialogs ----

void Alert(Launcher& l, const LauncherAlert& alert) {
    // Texts go through "%s" so a percent sign in a title or message is shown as is; gtk_dialog_run
    // blocks in a nested loop until OK.
    GtkWidget* dialog = gtk_message_dialog_new(GTK_WINDOW(l.window), GTK_DIALOG_MODAL, GTK_MESSAGE_INFO, GTK_BUTTONS_OK,
                                               "%s", alert.title.c_str());
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", alert.message.c_str());
    gtk_dialog_run(GTK_DIALOG(dialog));
    gtk_widget_destroy(dialog);
}

// The alert runs first and blocks, so the status is refreshed only after the user has dismissed
// it.
void Show(Launcher& l, const LauncherOutcome& outcome) {
    if (outcome.alert) Alert(l, *outcome.alert);
    if (outcome.refresh_status) RefreshStatus(l);
}

// Opens an address or a folder's file URI through the desktop, never through a shell.
void OpenUri(Launcher& l, const char* uri) {
    GError* error = nullptr;
    // Failures are only logged; the launcher stays open. The error may be unset, hence the
    // fallback text.
    if (!gtk_show_uri_on_window(GTK_WINDOW(l.window), uri, GDK_CURRENT_TIME, &error)) {
        std::fprintf(stderr, "[TVN] Could not open %s: %s\n", uri, error ? error->message : "unknown error");
        g_clear_error(&error);
    }
}

// Runs a file chooser; the chosen paths, none when cancelled.
std::vector<fs::path> Choose(Launcher& l, GtkFileChooserAction action, const char* title, const char* accept,
                             const char* filter_name, std::initializer_list<const char*> patterns,
                             bool multiple = false, const char* suggested_name = nullptr) {
    // Buttons are given as text and response pairs ending in a null.
    GtkWidget* dialog = gtk_file_chooser_dialog_new(title, GTK_WINDOW(l.window), action, "_Cancel", GTK_RESPONSE_CANCEL,
                                                    accept, GTK_RESPONSE_ACCEPT, nullptr);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    // Local files only, so every chosen entry has a file name.
    gtk_file_chooser_set_local_only(chooser, TRUE);
    gtk_file_chooser_set_select_multiple(chooser, multiple);
    // Without patterns no filter is added and every file is listed.
    if (patterns.size() > 0) {
        GtkFileFilter* filter = gtk_file_filter_new();
        gtk_file_filter_set_name(filter, filter_name);
        for (const char* pattern : patterns) gtk_file_filter_add_pattern(filter, pattern);
        gtk_file_chooser_add_filter(chooser, filter);
    }
    // A suggested name also turns on overwrite confirmation; only the export dialog passes one.
    if (suggested_name) {
        gtk_file_chooser_set_current_name(chooser, suggested_name);
        gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    }
    std::vector<fs::path> chosen;
    if (gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
        // The caller owns the list and each string; every string is copied into a path and then
        // freed.
        GSList* files = gtk_file_chooser_get_filenames(chooser);
        for (GSList* f = files; f; f = f->next) {
            chosen.emplace_back(static_cast<const char*>(f->data));
            g_free(f->data);
        }
        g_slist_free(files);
    }
    gtk_widget_destroy(dialog);
    return chosen;
}

void ShowGameFileLinks(Launcher& l) {
    // Custom responses are positive, so they cannot clash with GTK's negative built-in ones such
    // as GTK_RESPONSE_CLOSE.
    enum { kApk = 1, kDataPack = 2 };
    GtkWidget* dialog = gtk_message_dialog_new(GTK_WINDOW(l.window), GTK_DIALOG_MODAL, GTK_MESSAGE_INFO,
                                               GTK_BUTTONS_NONE, "%s", kGameFilesTitle);
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", kGameFilesText);
    gtk_dialog_add_buttons(GTK_DIALOG(dialog), "Open APK link", kApk, "Open data pack link", kDataPack, "Close",
                           GTK_RESPONSE_CLOSE, nullptr);
    const int response = gtk_dialog_run(GTK_DIALOG(dialog));
    // The dialog is gone before any link opens; Close, or dismissing it any other way, opens
    // nothing.
    gtk_widget_destroy(dialog);
    const GameFileLinks& links = LauncherDownloadPages();
    if (response == kApk) OpenUri(l, links.apk_page);
    if (response == kDataPack) OpenUri(l, links.data_pack_page);
}

// The model prepares the saves folder; its path becomes a file URI, and a path that cannot be
// converted opens nothing.
void OpenSavesFolder(Launcher& l) {
    const fs::path folder = PrepareSavesFolder(l.cfg);
    gchar* uri = g_filename_to_uri(folder.c_str(), nullptr, nullptr);
    if (uri) OpenUri(l, uri);
    g_free(uri);
}

// Reads every edited value from the widgets, hands them with the config path to PressPlay, and
// leaves the main loop only when it says to start; otherwise the window stays for another try.
void Play(Launcher& l) {
    LauncherChoices choices;
    choices.data_folder = gtk_entry_get_text(GTK_ENTRY(l.data_field));
    choices.apk = gtk_entry_get_text(GTK_ENTRY(l.apk_field));
    // Combo row indices become enum values directly, the same mapping NewControl used to select
    // them.
    choices.mode = static_cast<WindowMode>(gtk_combo_box_get_active(GTK_COMBO_BOX(l.mode)));
    choices.quality = static_cast<QualityPreset>(gtk_combo_box_get_active(GTK_COMBO_BOX(l.quality)));
    choices.vsync = gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(l.vsync));
    choices.verbose = gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(l.verbose));
    const PlayOutcome outcome = PressPlay(l.cfg, choices, l.opts.config_path);
    if (outcome.alert) Alert(l, *outcome.alert);
    if (!outcome.start) return;
    // Set before leaving the loop so RunLauncherUi copies the config back.
    l.play_pressed = true;
    gtk_main_quit();
}

void OnAction(GtkButton* button, gpointer data) {
    Launcher& l = *static_cast<Launcher*>(data);
    // The action comes from the "tvn-action" data NewButton stored on this button.
    const auto action = static_cast<LauncherAction>(GPOINTER_TO_INT(g_object_get_data(G_OBJECT(button), "tvn-action")));
    switch (action) {
        case LauncherAction::BrowseData:
            // Runs zero or one time: a cancelled chooser gives no path and a single-folder chooser
            // at most one.
            for (const fs::path& p :
                 Choose(l, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER,
                        "Select the dar.iz.oruvo.re_ziv folder (or its files folder)", "Use folder", nullptr, {})) {
                Show(l, ChooseDataFolder(l.cfg, p));
                // The entry shows the folder the model kept in the config, not the raw choice.
                gtk_entry_set_text(GTK_ENTRY(l.data_field), l.cfg.readonly_files_dir.c_str());
            }
            break;
        case LauncherAction::BrowseApk:
            for (const fs::path& p : Choose(l, GTK_FILE_CHOOSER_ACTION_OPEN, "Select APK", "Select APK",
                                            "APK (*.apk, *.xapk, *.zip)", {"*.apk", "*.xapk", "*.zip"})) {
                Show(l, ChooseApk(l.cfg, p));
                gtk_entry_set_text(GTK_ENTRY(l.apk_field), l.cfg.apk_path.c_str());
            }
            break;
        case LauncherAction::ExtractLibs:
            // Uses the APK text as it stands in the field, so an edited path is used without
            // browsing.
            Show(l, ExtractLibraries(l.cfg, gtk_entry_get_text(GTK_ENTRY(l.apk_field))));
            break;
        case LauncherAction::ImportSave: {
            // Multiple selection is allowed here; an empty result means cancelled and does
            // nothing.
            const auto files = Choose(l, GTK_FILE_CHOOSER_ACTION_OPEN, "Import save", "Import",
                                      "Saves (*.dat, *.bin, *.pld, *.zip)", {"*.dat", "*.bin", "*.pld", "*.zip"}, true);
            if (!files.empty()) Show(l, ImportSaves(l.cfg, files));
            break;
        }
        case LauncherAction::ExportSave:
            for (const fs::path& p :
                 Choose(l, GTK_FILE_CHOOSER_ACTION_SAVE, "Export save", "Export", nullptr, {}, false, "tvn-save.zip")) {
                Show(l, ExportSaves(l.cfg, p));
            }
            break;
        case LauncherAction::OpenSaves: OpenSavesFolder(l); break;
        case LauncherAction::ShowGameFileLinks: ShowGameFileLinks(l); break;
        case LauncherAction::Quit:
            // Quit only leaves the main loop; RunLauncherUi then returns false and the caller's
            // config is left as it was.
            l.play_pressed = false;
            gtk_main_quit();
            break;
        case LauncherAction::Play: Play(l); break;
        case LauncherAction::None: break;
    }
}

// ---- Self-tests ----

// Shows the window far off screen and lets GTK lay it out.
void LayOutOffScreen(Launcher& l) {
    // Off screen the window stays out of sight while still being mapped and allocated.
    gtk_window_move(GTK_WINDOW(l.window), -30000, -30000);
    // After showing, the loop spins until the content has a real allocation wider than 1 pixel,
    // then drains pending events so every child is placed.
    gtk_widget_show_all(l.window);
    while (gtk_widget_get_allocated_width(l.content) <= 1) gtk_main_iteration();
    while (gtk_events_pending()) gtk_main_iteration();
}

// The text a control shows, for the layout report: button label, entry text, label text or
// selected combo row; empty for anything else, including a button without a label.
std::string ReportLabel(GtkWidget* widget) {
    if (GTK_IS_BUTTON(widget) && gtk_button_get_label(GTK_BUTTON(widget)))
        return gtk_button_get_label(GTK_BUTTON(widget));
    if (GTK_IS_ENTRY(widget)) return gtk_entry_get_text(GTK_ENTRY(widget));
    if (GTK_IS_LABEL(widget)) return gtk_label_get_text(GTK_LABEL(widget));
    if (GTK_IS_COMBO_BOX_TEXT(widget)) {
        // The combo returns a new string owned here, hence the copy and g_free.
        gchar* text = gtk_combo_box_text_get_active_text(GTK_COMBO_BOX_TEXT(widget));
        std::string label = text ? text : "";
        g_free(text);
        return label;
    }
    return {};
}

// For each layout root, records its allocated size and each direct child's type name, position,
// size and shown text; CheckLauncherLayout judges these.
std::vector<LayoutContainer> MeasureLayout(const Launcher& l) {
    std::vector<LayoutContainer> containers;
    for (GtkWidget* root : l.layout_roots) {
        LayoutContainer container{static_cast<double>(gtk_widget_get_allocated_width(root)),
                                  static_cast<double>(gtk_widget_get_allocated_height(root)),
                                  {}};
        GList* children = gtk_container_get_children(GTK_CONTAINER(root));
        for (GList* c = children; c; c = c->next) {
            GtkWidget* child = GTK_WIDGET(c->data);
            int x = 0, y = 0;
            // Positions are taken relative to the root, whether that is the window content or a
            // section's inside.
            gtk_widget_translate_coordinates(child, root, 0, 0, &x, &y);
            container.controls.push_back({G_OBJECT_TYPE_NAME(child),
                                          {double(x), double(y), double(gtk_widget_get_allocated_width(child)),
                                           double(gtk_widget_get_allocated_height(child))},
                                          ReportLabel(child)});
        }
        g_list_free(children);
        containers.push_back(std::move(container));
    }
    return containers;
}

// The window's content as a PNG, replacing the file only once it is complete.
bool WriteSnapshot(const Launcher& l, const std::string& path) {
    const int width = gtk_widget_get_allocated_width(l.content);
    const int height = gtk_widget_get_allocated_height(l.content);
    // Cairo returns an error surface rather than null on failure, which the status check below
    // catches.
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    cairo_t* cr = cairo_create(surface);
    // The window background is painted first, since the content GtkFixed draws none of its own.
    gtk_render_background(gtk_widget_get_style_context(l.window), cr, 0, 0, width, height);
    gtk_widget_draw(l.content, cr);
    cairo_destroy(cr);
    // Flushed before the pixels are read so all drawing has reached memory.
    cairo_surface_flush(surface);
    std::vector<uint8_t> png;
    // Cairo's premultiplied ARGB with its row stride is converted to straight RGBA before
    // encoding; the chain stops at the first failure, and the file is touched only when encoding
    // succeeded.
    const bool ok = cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS &&
                    EncodePngRgba(PremultipliedArgbToRgba(cairo_image_surface_get_data(surface), width, height,
                                                          cairo_image_surface_get_stride(surface)),
                                  width, height, png) &&
                    ReplaceFileContents(path, std::string_view(reinterpret_cast<const char*>(png.data()), png.size()));
    cairo_surface_destroy(surface);
    return ok;
}

// Lays the window out unseen, prints the report, optionally writes the snapshot, then ends the
// process with 1 when any problem was found.
[[noreturn]] void RunLayoutCheck(Launcher& l, const LauncherSelfTests& tests) {
    LayOutOffScreen(l);
    std::string report;
    const int32_t problems = CheckLauncherLayout(MeasureLayout(l), report);
    std::fputs(report.c_str(), stdout);
    if (tests.snapshot) {
        const bool written = WriteSnapshot(l, *tests.snapshot);
        gtk_widget_hide(l.window);
        std::printf("[layout] snapshot %s: %s\n", written ? "written" : "FAILED", tests.snapshot->c_str());
    }
    std::printf("[layout] %d problem(s)\n", problems);
    std::fflush(nullptr);
    // Output was flushed just before, since _Exit skips destructors and atexit handlers.
    std::_Exit(problems > 0 ? 1 : 0);
}

// Fires only when the process still runs 4 s after the simulated close, meaning OnClose did not
// end it.
gboolean CloseCheckTimedOut(gpointer) {
    std::puts(kCloseCheckFailedLine);
    std::fflush(nullptr);
    std::_Exit(1);
}

// Runs once, 0.8 s after start: arms the 4 s failure timer, then closes the window as the close
// button would, which emits delete-event and so reaches OnClose.
gboolean PressCloseButton(gpointer data) {
    std::puts(kCloseCheckPressLine);
    std::fflush(stdout);
    g_timeout_add(4000, CloseCheckTimedOut, nullptr);
    gtk_window_close(GTK_WINDOW(static_cast<Launcher*>(data)->window));
    return G_SOURCE_REMOVE;
}

}  // namespace

bool RunLauncherUi(const LauncherOptions& options, PcConfig& config) {
    // When the model refuses screenshot options, this returns before GTK is touched.
    if (RefuseLauncherScreenshots(options)) return false;
    // GTK is initialised once per process; later calls reuse it.
    static bool toolkit_started = false;
    if (!toolkit_started) {
        // Numbers are read and written in the "C" locale by the host and the game alike.
        gtk_disable_setlocale();
        // gtk_init_check returns false without a display instead of aborting, so the process can
        // print one line and exit.
        if (!gtk_init_check(nullptr, nullptr)) {
            std::fputs(kLauncherNoDisplayLine, stderr);
            std::fflush(nullptr);
            std::_Exit(1);
        }
        toolkit_started = true;
    }
    // Button handlers hold this local's address, so it lives until gtk_main returns.
    Launcher l;
    l.cfg = config;
    l.opts = options;
    // Autodetection runs on the working copy before the window is built, so the fields start with
    // whatever it fills in.
    AutodetectLauncherPaths(l.cfg, LauncherSearchRoots(), GetExecutableDir());
    BuildWindow(l);

    const LauncherSelfTests tests = ReadLauncherSelfTests();
    // The layout check never returns.
    if (tests.layout_check) RunLayoutCheck(l, tests);
    if (tests.close_check) {
        // The close check also keeps the window off screen.
        gtk_window_move(GTK_WINDOW(l.window), -30000, -30000);
        g_timeout_add(800, PressCloseButton, &l);
    }
    gtk_widget_show_all(l.window);
    gtk_window_present(GTK_WINDOW(l.window));
    // Blocks until Play or Quit calls gtk_main_quit; closing the window ends the process instead.
    gtk_main();

    // Pending events are drained after destroying so the window's removal reaches the display
    // before the caller goes on.
    gtk_widget_destroy(l.window);
    while (gtk_events_pending()) gtk_main_iteration();
    // Only Play copies the edited config back; after Quit the caller's config stays unchanged.
    if (l.play_pressed) config = l.cfg;
    return l.play_pressed;
}
