// The floor of the windowless agent's memory: a bare GTK 3 process with one Ayatana indicator and
// a one-item menu, nothing else.
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  AppIndicator* indicator =
      app_indicator_new("bench-bare-tray", "dialog-information", APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
  GtkWidget* menu = gtk_menu_new();
  GtkWidget* item = gtk_menu_item_new_with_label("Thoát");
  g_signal_connect(item, "activate", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
  gtk_widget_show_all(menu);
  app_indicator_set_menu(indicator, GTK_MENU(menu));
  app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
  gtk_main();
  g_object_unref(indicator);
  return 0;
}
