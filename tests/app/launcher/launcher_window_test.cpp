// The launcher window driven in process under an X server (run by xvfb-run): its buttons reach
// the model, its alerts show, and it leaves the process in the "C" locale with no window left.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <locale.h>

#include <cstdlib>
#include <functional>
#include <sstream>

#include "app/launcher_model.h"
#include "app/launcher_ui.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;

// The host runs under a comma-decimal locale named by the environment, as a user's desktop
// may set it; it is made in a temporary folder when the system lacks it.
class CommaLocaleEnvironment : public testing::Environment {
public:
    // Runs once before any test and before GTK starts. The runtime folder and HOME point into the
    // temporary folder, and the accessibility bridge is turned off.
    void SetUp() override {
        tmp_ = std::make_unique<tvn_test::TempDir>();
        setenv("XDG_RUNTIME_DIR", tmp_->str().c_str(), 1);
        setenv("HOME", tmp_->str().c_str(), 1);
        setenv("NO_AT_BRIDGE", "1", 1);
        setenv("GSETTINGS_BACKEND", "memory", 1);  // the file choosers remember nothing on the machine
        // Creating the locale is the probe: it succeeds only when the system has de_DE.UTF-8
        // installed.
        if (locale_t probe = newlocale(LC_ALL_MASK, "de_DE.UTF-8", nullptr)) {
            freelocale(probe);
        } else {
            // Otherwise the locale is compiled into the temporary folder, and LOCPATH tells the C
            // library to look there.
            const std::string command = "localedef -i de_DE -f UTF-8 " + (*tmp_ / "de_DE.UTF-8").string();
            ASSERT_EQ(std::system(command.c_str()), 0) << command;
            setenv("LOCPATH", tmp_->str().c_str(), 1);
        }
        // LC_ALL is set last, so whatever later calls setlocale with an empty name picks up comma
        // decimals.
        setenv("LC_ALL", "de_DE.UTF-8", 1);
    }

private:
    // Kept for the whole run because HOME, XDG_RUNTIME_DIR and possibly LOCPATH point inside it.
    std::unique_ptr<tvn_test::TempDir> tmp_;
};

// Registered during static initialisation so Google Test runs SetUp before the first test; Google
// Test owns the environment object.
const auto* const g_environment = testing::AddGlobalTestEnvironment(new CommaLocaleEnvironment);

// ---- Driving the window ----

GtkWindow* FindToplevel(const std::function<bool(GtkWindow*)>& match) {
    // The list holds the toplevels without references, so only the list itself is freed. The loop
    // stops at the first match.
    GList* windows = gtk_window_list_toplevels();
    GtkWindow* found = nullptr;
    for (GList* w = windows; w && !found; w = w->next) {
        if (match(GTK_WINDOW(w->data))) found = GTK_WINDOW(w->data);
    }
    g_list_free(windows);
    return found;
}

// Returns null once the launcher has closed its window, which the tests check after RunLauncherUi
// returns.
GtkWindow* LauncherWindow() {
    return FindToplevel([](GtkWindow* w) {
        const char* title = gtk_window_get_title(w);
        return title && std::string(title) == kLauncherWindowTitle;
    });
}

void Collect(GtkWidget* widget, std::vector<GtkWidget*>& all) {
    all.push_back(widget);
    if (GTK_IS_CONTAINER(widget)) {
        // forall also visits internal children, so widgets built into composite widgets are
        // listed. Each parent comes before its children.
        gtk_container_forall(
            GTK_CONTAINER(widget),
            [](GtkWidget* child, gpointer data) { Collect(child, *static_cast<std::vector<GtkWidget*>*>(data)); },
            &all);
    }
}

// Tree order matters: tests pick choices[0], fields[1] and browse[1] by their position in it.
std::vector<GtkWidget*> WidgetsOf(GType type) {
    std::vector<GtkWidget*> all, matching;
    Collect(GTK_WIDGET(LauncherWindow()), all);
    for (GtkWidget* w : all) {
        if (G_TYPE_CHECK_INSTANCE_TYPE(w, type)) matching.push_back(w);
    }
    return matching;
}

GtkWidget* Button(const std::string& label) {
    for (GtkWidget* b : WidgetsOf(GTK_TYPE_BUTTON)) {
        const char* text = gtk_button_get_label(GTK_BUTTON(b));
        if (text && label == text) return b;
    }
    // A missing label is a non-fatal failure, and the caller gets null.
    ADD_FAILURE() << "no button " << label;
    return nullptr;
}

// Runs steps one after another from the window's main loop; a step that opens a modal dialog
// runs the next one inside the dialog's loop.
struct Script {
    std::vector<std::function<void()>> steps;
    size_t next = 0;

    // The next step is queued before this one runs, because a step that opens a modal dialog does
    // not return until the dialog closes. The queued idle then fires in the dialog's own loop and
    // can answer it. G_SOURCE_REMOVE makes each idle run once, and next counts the steps started.
    static gboolean RunNext(gpointer data) {
        auto* self = static_cast<Script*>(data);
        if (self->next < self->steps.size()) {
            const size_t step = self->next++;
            g_idle_add(RunNext, self);
            self->steps[step]();
        }
        return G_SOURCE_REMOVE;
    }
    // Must be called before RunLauncherUi, so the first step runs once the launcher's loop goes
    // idle.
    void Start() { g_idle_add(RunNext, this); }
};

// Reads the primary text of the visible message dialog and answers it with OK, so the loop running
// the dialog can return and the script can go on.
std::string MessageDialogText() {
    GtkWindow* dialog =
        FindToplevel([](GtkWindow* w) { return GTK_IS_MESSAGE_DIALOG(w) && gtk_widget_get_visible(GTK_WIDGET(w)); });
    // A sentinel string keeps a missing dialog visible in the compared text.
    if (!dialog) return "(no dialog)";
    gchar* text = nullptr;
    g_object_get(dialog, "text", &text, nullptr);
    const std::string result = text ? text : "";
    g_free(text);
    gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
    return result;
}

// ---- Game data ----

struct GameFolders {
    tvn_test::TempDir tmp;
    // tmp is declared first, so it is built before ini and the config paths that use it.
    fs::path ini = tmp / "tvn_pc.ini";
    PcConfig config;

    explicit GameFolders(bool ready) {
        config.work_bins_dir = (tmp / "bins").string();
        config.userdata_dir = (tmp / "user").string();
        config.readonly_files_dir = (tmp / "data/files").string();
        config.apk_path = (tmp / "game.apk").string();
        // The .depot folder is always made; only ready adds the three library files, each holding
        // a placeholder byte.
        fs::create_directories(tmp / "data/files/.depot");
        if (ready) {
            for (const char* lib : {"libc++_shared.so", "libfmodex.so", "libTorvane.so"}) {
                tvn_test::WriteFileText(tmp / "bins" / lib, "x");
            }
        }
        // This known first content lets tests tell whether the launcher rewrote the file.
        tvn_test::WriteFileText(ini, "# before\n");
    }
    LauncherOptions Options() const {
        LauncherOptions options;
        options.config_path = ini.string();
        return options;
    }
};

// Under de_DE.UTF-8 these would print "1,5" or read only 1, so passing shows the launcher restored
// the C numeric locale.
void ExpectCLocaleNumbers() {
    char text[16];
    std::snprintf(text, sizeof text, "%.1f", 1.5);
    EXPECT_STREQ(text, "1.5");
    EXPECT_EQ(std::strtod("1.5", nullptr), 1.5);
    std::ostringstream stream;
    stream << 1.5;
    EXPECT_EQ(stream.str(), "1.5");
    EXPECT_STREQ(setlocale(LC_NUMERIC, nullptr), "C");
}

TEST(LauncherWindow, QuitReturnsFalseAndLeavesTheProcessInTheCLocale) {
    GameFolders folders(true);
    PcConfig config = folders.config;
    Script script;
    script.steps = {[] { gtk_button_clicked(GTK_BUTTON(Button("Quit"))); }};
    script.Start();
    EXPECT_FALSE(RunLauncherUi(folders.Options(), config));
    // The single step ran before the launcher returned.
    EXPECT_EQ(script.next, 1u);
    // Quit keeps the caller's config and the file as they were.
    EXPECT_EQ(config, folders.config);
    EXPECT_EQ(tvn_test::ReadFileText(folders.ini), "# before\n");
    EXPECT_EQ(LauncherWindow(), nullptr);
    ExpectCLocaleNumbers();
}

TEST(LauncherWindow, PlayWithReadyDataSavesTheEditedChoices) {
    GameFolders folders(true);
    PcConfig config = folders.config;
    std::string status;
    Script script;
    script.steps = {[&] {
        GtkWidget* label = nullptr;
        // The status label is the one whose text starts with Ready; the last such label wins.
        for (GtkWidget* l : WidgetsOf(GTK_TYPE_LABEL)) {
            if (std::string(gtk_label_get_text(GTK_LABEL(l))).rfind("Ready", 0) == 0) label = l;
        }
        status = label ? gtk_label_get_text(GTK_LABEL(label)) : "";
        const std::vector<GtkWidget*> choices = WidgetsOf(GTK_TYPE_COMBO_BOX_TEXT);
        ASSERT_EQ(choices.size(), 2u);
        // Of the two combo boxes in tree order, the first is the window mode and the second the
        // quality.
        gtk_combo_box_set_active(GTK_COMBO_BOX(choices[0]), 2);  // Fullscreen
        gtk_combo_box_set_active(GTK_COMBO_BOX(choices[1]), 0);  // Low
        gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(Button("V-Sync")), FALSE);
        gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(Button("Verbose logs")), TRUE);
        gtk_button_clicked(GTK_BUTTON(Button("Play")));
    }};
    script.Start();
    ASSERT_TRUE(RunLauncherUi(folders.Options(), config));
    EXPECT_EQ(status, "Ready to launch.\nGPU pack: Adreno (ATC) · GUI assets: auto · build: unknown");
    EXPECT_EQ(config.window_mode, WindowMode::Fullscreen);
    EXPECT_TRUE(config.fullscreen);
    EXPECT_EQ(config.quality_preset, QualityPreset::Low);
    EXPECT_FALSE(config.vsync);
    EXPECT_TRUE(config.verbose_logs);
    // Reading the file back gives the same config, so Play both returns the choices and saves
    // them.
    EXPECT_EQ(LoadConfig(folders.ini, folders.tmp / "nowhere"), config);
    EXPECT_EQ(LauncherWindow(), nullptr);
    ExpectCLocaleNumbers();
}

TEST(LauncherWindow, AlertsKeepTheLauncherOpen) {
    GameFolders folders(false);
    PcConfig config = folders.config;
    // With no libraries in the bins folder and no APK path, Play and Extract libraries both show
    // an alert instead of closing.
    config.apk_path.clear();
    std::vector<std::string> alerts;
    Script script;
    auto answer = [&] { alerts.push_back(MessageDialogText()); };
    script.steps = {[] { gtk_button_clicked(GTK_BUTTON(Button("Play"))); }, answer,
                    [] { gtk_button_clicked(GTK_BUTTON(Button("Extract libraries"))); }, answer,
                    [] { gtk_button_clicked(GTK_BUTTON(Button("Quit"))); }};
    script.Start();
    EXPECT_FALSE(RunLauncherUi(folders.Options(), config));
    // These are the alerts' primary texts; the file stays unwritten because nothing was launched.
    EXPECT_EQ(alerts, (std::vector<std::string>{"Not ready", "Extract libraries"}));
    EXPECT_EQ(tvn_test::ReadFileText(folders.ini), "# before\n");
}

TEST(LauncherWindow, ExtractLibrariesTakesTheApkTypedIntoItsField) {
    GameFolders folders(false);
    PcConfig config = folders.config;
    // The message names tmp/other.apk, so the text of the second entry is used with typed/..
    // collapsed, even though the typed folder does not exist.
    const std::string typed = (folders.tmp / "typed/../other.apk").string();
    std::string shown;
    Script script;
    script.steps = {[&] {
                        const std::vector<GtkWidget*> fields = WidgetsOf(GTK_TYPE_ENTRY);
                        ASSERT_EQ(fields.size(), 2u);
                        gtk_entry_set_text(GTK_ENTRY(fields[1]), typed.c_str());
                        gtk_button_clicked(GTK_BUTTON(Button("Extract libraries")));
                    },
                    [&] {
                        GtkWindow* dialog = FindToplevel([](GtkWindow* w) {
                            return GTK_IS_MESSAGE_DIALOG(w) && gtk_widget_get_visible(GTK_WIDGET(w));
                        });
                        ASSERT_NE(dialog, nullptr);
                        gchar* secondary = nullptr;
                        g_object_get(dialog, "secondary-text", &secondary, nullptr);
                        shown = secondary ? secondary : "";
                        g_free(secondary);
                        gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
                    },
                    [] { gtk_button_clicked(GTK_BUTTON(Button("Quit"))); }};
    script.Start();
    EXPECT_FALSE(RunLauncherUi(folders.Options(), config));
    EXPECT_EQ(shown, "APK file not found: " + (folders.tmp / "other.apk").string());
}

// What a file chooser offers: its action, suggested name, selection mode and filter patterns.
std::string DescribeChooser() {
    GtkWindow* found = FindToplevel(
        [](GtkWindow* w) { return GTK_IS_FILE_CHOOSER_DIALOG(w) && gtk_widget_get_visible(GTK_WIDGET(w)); });
    if (!found) return "(no chooser)";
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(found);
    std::string text = std::to_string(gtk_file_chooser_get_action(chooser));
    if (gtk_file_chooser_get_action(chooser) == GTK_FILE_CHOOSER_ACTION_SAVE) {
        gchar* name = gtk_file_chooser_get_current_name(chooser);
        text += std::string(" ") + (name ? name : "");
        g_free(name);
    }
    if (gtk_file_chooser_get_select_multiple(chooser)) text += " multiple";
    // The returned list is freed with g_slist_free; the filters in it belong to the chooser.
    GSList* filters = gtk_file_chooser_list_filters(chooser);
    for (GSList* f = filters; f; f = f->next) {
        GVariant* v = gtk_file_filter_to_gvariant(GTK_FILE_FILTER(f->data));
        gchar* printed = g_variant_print(v, FALSE);
        text += std::string(" ") + printed;
        g_free(printed);
        g_variant_unref(v);
    }
    g_slist_free(filters);
    // Cancelling closes the chooser, so the loop that runs it returns and the script can go on.
    gtk_dialog_response(GTK_DIALOG(found), GTK_RESPONSE_CANCEL);
    return text;
}

TEST(LauncherWindow, TheGameDataDialogsOfferWhatEachActionTakes) {
    GameFolders folders(true);
    PcConfig config = folders.config;
    std::vector<std::string> shown;
    Script script;
    auto press = [](const char* label) { return [label] { gtk_button_clicked(GTK_BUTTON(Button(label))); }; };
    auto chooser = [&] { shown.push_back(DescribeChooser()); };
    GtkWidget* browse_apk = nullptr;
    // There are two Browse… buttons: the first opens the folder chooser and the second the APK
    // chooser, so the second is kept for a later step.
    script.steps = {[&] {
                        std::vector<GtkWidget*> browse;
                        for (GtkWidget* b : WidgetsOf(GTK_TYPE_BUTTON)) {
                            const char* label = gtk_button_get_label(GTK_BUTTON(b));
                            if (label && std::string(label) == "Browse…") browse.push_back(b);
                        }
                        ASSERT_EQ(browse.size(), 2u);
                        browse_apk = browse[1];
                        gtk_button_clicked(GTK_BUTTON(browse[0]));
                    },
                    chooser,
                    [&] { gtk_button_clicked(GTK_BUTTON(browse_apk)); },
                    chooser,
                    press("Import save…"),
                    chooser,
                    press("Export save…"),
                    chooser,
                    press("Get game files…"),
                    [&] {
                        GtkWindow* dialog = FindToplevel([](GtkWindow* w) {
                            return GTK_IS_MESSAGE_DIALOG(w) && gtk_widget_get_visible(GTK_WIDGET(w));
                        });
                        ASSERT_NE(dialog, nullptr);
                        gchar* text = nullptr;
                        gchar* secondary = nullptr;
                        g_object_get(dialog, "text", &text, "secondary-text", &secondary, nullptr);
                        shown.push_back(std::string(text) + "|" + secondary);
                        g_free(text);
                        g_free(secondary);
                        gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CLOSE);
                    },
                    press("Quit")};
    script.Start();
    EXPECT_FALSE(RunLauncherUi(folders.Options(), config));
    // Four choosers and one message dialog were described, one per action.
    ASSERT_EQ(shown.size(), 5u);
    EXPECT_EQ(shown[0], std::to_string(GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER));
    EXPECT_THAT(shown[1], testing::StartsWith(std::to_string(GTK_FILE_CHOOSER_ACTION_OPEN) + " "));
    // The APK chooser filters .apk, .xapk and .zip files; import takes several save files at once,
    // and export suggests tvn-save.zip.
    EXPECT_THAT(shown[1], testing::HasSubstr("[(0, '*.apk'), (0, '*.xapk'), (0, '*.zip')]"));
    EXPECT_THAT(shown[2], testing::StartsWith(std::to_string(GTK_FILE_CHOOSER_ACTION_OPEN) + " multiple "));
    EXPECT_THAT(shown[2], testing::HasSubstr("[(0, '*.dat'), (0, '*.bin'), (0, '*.pld'), (0, '*.zip')]"));
    EXPECT_EQ(shown[3], std::to_string(GTK_FILE_CHOOSER_ACTION_SAVE) + " tvn-save.zip");
    EXPECT_EQ(shown[4], std::string(kGameFilesTitle) + "|" + kGameFilesText);
    // Cancelling every chooser and quitting leave the config unchanged.
    EXPECT_EQ(config, folders.config);
}

}  // namespace
