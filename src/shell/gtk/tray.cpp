/*
 * Gives tray icons a private directory for their image files and drives an AppIndicator from those
 * files. RuntimeDir creates a fresh directory and removes it recursively when destroyed. TrayIcon
 * writes each icon as a new PNG there, points the indicator at it and deletes the previous one.
 * Each set_menu builds a whole new GTK menu whose items call the icon's handler with their id.
 */
#include "shell/gtk/tray.hpp"

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/glib_ptr.hpp"
#include "shell/gtk/guarded.hpp"
#include "shell/gtk/png.hpp"

namespace korvane::shell::gtk {

namespace {

// Accepted only when the path is absolute and names an existing directory owned by this user that
// the user can write and search; otherwise the system temporary directory is used.
bool usable_private_dir(const char* dir) {
  struct stat st {};
  return dir != nullptr && dir[0] == '/' && ::stat(dir, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid() &&
         ::access(dir, W_OK | X_OK) == 0;
}

// Any byte that is not an ASCII letter or digit becomes '_', so "my.tray" gives "my_tray"; an
// empty result becomes "tray".
std::string sanitize(const std::string& s) {
  std::string out;
  for (char c : s) out += g_ascii_isalnum(c) ? c : '_';
  return out.empty() ? std::string("tray") : out;
}

}  // namespace

util::Result<std::unique_ptr<RuntimeDir>> RuntimeDir::create(const std::string& prefix) {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  std::filesystem::path base =
      usable_private_dir(runtime) ? std::filesystem::path(runtime) : std::filesystem::temp_directory_path();
  // mkdtemp rewrites the trailing XXXXXX in place, so the template must be a mutable string, and
  // it ends up holding the created path.
  std::string tmpl = (base / (sanitize(prefix) + "-XXXXXX")).string();
  // mkdtemp makes the directory 0700, so no other user reads or plants files in it.
  if (::mkdtemp(tmpl.data()) == nullptr) {
    return util::fail(fmt::format("create directory in {}: {}", base.string(), g_strerror(errno)));
  }
  return std::unique_ptr<RuntimeDir>(new RuntimeDir(tmpl));
}

RuntimeDir::~RuntimeDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

namespace {

// A menu of our own: destroyed (so its items let go of their handlers) before our reference goes.
struct MenuDestroy {
  void operator()(GtkWidget* menu) const {
    gtk_widget_destroy(menu);
    g_object_unref(menu);
  }
};
using MenuPtr = std::unique_ptr<GtkWidget, MenuDestroy>;

}  // namespace

struct TrayIcon::Native {
  platform::GObjectPtr<AppIndicator> indicator;
  MenuPtr menu;
  ~Native() {
    // Set to passive first so the item is hidden; the indicator is then released before the menu
    // it was given.
    if (indicator) app_indicator_set_status(indicator.get(), APP_INDICATOR_STATUS_PASSIVE);
    indicator.reset();
    menu.reset();
  }
};

util::Result<std::unique_ptr<TrayIcon>> TrayIcon::create(const std::string& indicator_id, const TrayConfig& config,
                                                         const std::filesystem::path& dir, MenuHandler on_menu) {
  std::unique_ptr<TrayIcon> tray(new TrayIcon());
  tray->dir_ = dir;
  tray->file_stem_ = sanitize(config.id);
  tray->on_menu_ = std::move(on_menu);
  tray->native_ = std::make_unique<Native>();
  // Runs while native_ has no indicator yet, so it only writes the first file and sets icon_file_,
  // which app_indicator_new needs; a failed write ends creation before any indicator exists.
  auto written = tray->set_icon(config.icon);
  if (!written) return util::fail(std::move(written.error()).context("tray icon " + config.id));
  tray->native_->indicator = platform::adopt_object(app_indicator_new(
      sanitize(indicator_id).c_str(), tray->icon_file_.c_str(), APP_INDICATOR_CATEGORY_APPLICATION_STATUS));
  AppIndicator* indicator = tray->native_->indicator.get();
  // At creation the tooltip is used as the icon's description; later icon changes pass the
  // indicator's title there, and set_tooltip sets that title.
  app_indicator_set_icon_full(indicator, tray->icon_file_.c_str(), config.tooltip.value_or("").c_str());
  if (config.title) app_indicator_set_label(indicator, config.title->c_str(), config.title->c_str());
  tray->set_tooltip(config.tooltip);
  // Without a menu the item is never shown.
  tray->set_menu(config.menu);
  app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
  return tray;
}

TrayIcon::~TrayIcon() {
  // The native part goes first, so the menu and the ItemData of its items, which point at
  // on_menu_, are gone before on_menu_ itself is destroyed.
  native_.reset();
  std::error_code ec;
  if (!icon_file_.empty()) std::filesystem::remove(icon_file_, ec);
}

util::Status TrayIcon::set_icon(const RgbaImage& image) {
  RgbaView view{image.width, image.height, image.pixels.data()};
  // The product is computed in size_t; a 2 by 2 image must bring exactly 16 bytes.
  if (image.pixels.size() != size_t{image.width} * image.height * 4) {
    return util::fail("tray image: pixel data does not match its size");
  }
  // Each write gets a new name, such as "main-1.png" and then "main-2.png". icon_file_ changes
  // only after the write, and the old file is removed only after the indicator points at the new
  // one.
  std::filesystem::path next = dir_ / fmt::format("{}-{}.png", file_stem_, ++generation_);
  KORVANE_CHECK(write_png(next, view));
  std::filesystem::path previous = icon_file_;
  icon_file_ = next;
  if (native_ && native_->indicator) {
    app_indicator_set_icon_full(native_->indicator.get(), icon_file_.c_str(),
                                app_indicator_get_title(native_->indicator.get()));
  }
  if (!previous.empty()) {
    std::error_code ec;
    std::filesystem::remove(previous, ec);
  }
  return {};
}

void TrayIcon::set_tooltip(const std::optional<std::string>& tooltip) {
  if (!native_ || !native_->indicator) return;
  app_indicator_set_title(native_->indicator.get(), tooltip ? tooltip->c_str() : "");
}

namespace {

struct ItemData {
  // Points at the owning TrayIcon's on_menu_, not at a copy, so it must not outlive that TrayIcon.
  TrayIcon::MenuHandler* handler;
  std::string id;
};

void on_item_activate(GtkMenuItem*, gpointer data) {
  auto* item = static_cast<ItemData*>(data);
  if (*item->handler) (*item->handler)(item->id);
}

// Destroy notify for the signal's closure, so each item's data is deleted once, when its handler
// goes away.
void free_item_data(gpointer data, GClosure*) {
  delete static_cast<ItemData*>(data);
}

}  // namespace

void TrayIcon::set_menu(const std::vector<MenuItem>& menu) {
  if (!native_ || !native_->indicator) return;
  // Our own reference: the indicator drops its one when the next menu replaces this.
  MenuPtr shell(GTK_WIDGET(g_object_ref_sink(gtk_menu_new())));
  for (const MenuItem& entry : menu) {
    GtkWidget* widget = nullptr;
    if (entry.separator) {
      widget = gtk_separator_menu_item_new();
    } else {
      widget = gtk_menu_item_new_with_label(entry.label.c_str());
      gtk_widget_set_sensitive(widget, entry.enabled);
      g_signal_connect_data(widget, "activate", G_CALLBACK(guarded<&on_item_activate>),
                            new ItemData{&on_menu_, entry.id}, free_item_data, GConnectFlags(0));
    }
    gtk_menu_shell_append(GTK_MENU_SHELL(shell.get()), widget);
  }
  gtk_widget_show_all(shell.get());
  app_indicator_set_menu(native_->indicator.get(), GTK_MENU(shell.get()));
  // The assignment destroys the previous menu only now, after the indicator has switched to the
  // new one.
  native_->menu = std::move(shell);
}

}  // namespace korvane::shell::gtk
