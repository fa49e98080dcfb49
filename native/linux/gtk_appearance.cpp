// Light or dark: the desktop's colour scheme, followed while the program
// runs, unless the settings force one. Main thread.
#include "native/linux/gtk_appearance.hpp"

#include <string>
#include <string_view>

#include "native/linux/gtk_host.hpp"
#include "native/linux/gtk_mainthread.hpp"
#include "native/linux/gtk_util.hpp"
#include "native/linux/gtk_window.hpp"

#include <gio/gio.h>
#include <gtk/gtk.h>

namespace vl::gtk {

namespace {

std::string gForcedAppearance;  // "dark", "light" or empty (follow the desktop)
// Starts as "light" and stays so when neither the portal, GSettings nor the theme name says dark.
std::string gSystemAppearance = "light";
// Starts as "light", so a first applyAppearance that also resolves to light reports nothing to the
// windows.
std::string gEffectiveAppearance = "light";
// Set only when the installed schema has the color-scheme key; readGSettingsScheme does nothing
// while it is null.
GSettings* gIfaceSettings = nullptr;
// Kept for the whole run because the SettingChanged subscription lives on this connection.
GDBusConnection* gPortalBus = nullptr;

}  // namespace

void forceAppearance(const std::string& setting) {
  // The comparison is exact, so "Dark" or an empty string clears the forcing and the desktop's
  // scheme applies again.
  gForcedAppearance = setting == "dark" || setting == "light" ? setting : "";
}

const std::string& effectiveAppearance() { return gEffectiveAppearance; }

void applyAppearance() {
  VL_ASSERT_MAIN();
  // A forced setting wins; otherwise the last value read from the desktop is used.
  std::string eff = gForcedAppearance.empty() ? gSystemAppearance : gForcedAppearance;
  GtkSettings* s = gtk_settings_get_default();
  // Set on every call, before the early return, so GTK's own widgets follow even when the windows
  // hear nothing.
  if (s) g_object_set(s, "gtk-application-prefer-dark-theme", eff == "dark", nullptr);
  // Windows are told only of a real change; repeated calls with the same value send no events.
  if (eff == gEffectiveAppearance) return;
  gEffectiveAppearance = eff;
  for (uint64_t id : liveWindows()) reportWindowEvent(id, AppearanceEvent{Appearance(eff)});
}

namespace {

void readGSettingsScheme() {
  if (!gIfaceSettings) return;
  GStr v(g_settings_get_string(gIfaceSettings, "color-scheme"));
  // A missing value or anything other than "prefer-dark", for example "default", counts as light.
  gSystemAppearance = v && std::string_view(v.get()) == "prefer-dark" ? "dark" : "light";
}

}  // namespace

// The desktop's colour scheme: the settings portal when it answers (1 means
// dark), else GSettings org.gnome.desktop.interface color-scheme, else the
// GTK theme's name.
void setupSystemAppearance() {
  GError* err = nullptr;
  gPortalBus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err);
  // A failed bus connection only skips the portal; the GSettings and theme fallbacks still run.
  if (err) g_clear_error(&err);
  bool fromPortal = false;
  if (gPortalBus) {
    // Waits at most 500 ms, and NO_AUTO_START means the call does not start the portal service
    // just to ask.
    GVariant* r = g_dbus_connection_call_sync(
        gPortalBus, "org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
        "org.freedesktop.portal.Settings", "Read",
        g_variant_new("(ss)", "org.freedesktop.appearance", "color-scheme"), nullptr,
        G_DBUS_CALL_FLAGS_NO_AUTO_START, 500, nullptr, &err);
    if (r) {
      GVariant* inner = nullptr;
      // Read answers (v), and the value may be wrapped in further variants; the loop unwraps and
      // frees each layer until a plain value remains.
      g_variant_get(r, "(v)", &inner);
      while (inner && g_variant_is_of_type(inner, G_VARIANT_TYPE_VARIANT)) {
        GVariant* next = g_variant_get_variant(inner);
        g_variant_unref(inner);
        inner = next;
      }
      if (inner && g_variant_is_of_type(inner, G_VARIANT_TYPE_UINT32)) {
        // 1 gives dark; any other number, for example 0 or 2, gives light.
        gSystemAppearance = g_variant_get_uint32(inner) == 1 ? "dark" : "light";
        fromPortal = true;
      }
      if (inner) g_variant_unref(inner);
      g_variant_unref(r);
      // Subscribed whenever Read answered at all, even when the value was not a uint32 and the
      // GSettings fallback below is also used.
      g_dbus_connection_signal_subscribe(
          gPortalBus, "org.freedesktop.portal.Desktop", "org.freedesktop.portal.Settings",
          "SettingChanged", "/org/freedesktop/portal/desktop", "org.freedesktop.appearance",
          G_DBUS_SIGNAL_FLAGS_NONE,
          [](GDBusConnection*, const char*, const char*, const char*, const char*,
             GVariant* params, gpointer) {
            const char* ns = nullptr;
            const char* key = nullptr;
            GVariant* val = nullptr;
            // The two strings are borrowed from params, while val is a new reference and is
            // released below.
            g_variant_get(params, "(&s&sv)", &ns, &key, &val);
            // The namespace is already filtered by the subscription, so only the key and the value
            // type are checked here.
            if (key && std::string_view(key) == "color-scheme" && val &&
                g_variant_is_of_type(val, G_VARIANT_TYPE_UINT32)) {
              gSystemAppearance = g_variant_get_uint32(val) == 1 ? "dark" : "light";
              applyAppearance();
            }
            if (val) g_variant_unref(val);
          },
          nullptr, nullptr);
    } else if (err) {
      g_clear_error(&err);
    }
  }
  if (!fromPortal) {
    GSettingsSchemaSource* src = g_settings_schema_source_get_default();
    GSettingsSchema* schema =
        src ? g_settings_schema_source_lookup(src, "org.gnome.desktop.interface", TRUE) : nullptr;
    if (schema && g_settings_schema_has_key(schema, "color-scheme")) {
      gIfaceSettings = g_settings_new("org.gnome.desktop.interface");
      readGSettingsScheme();
      g_signal_connect(gIfaceSettings, "changed::color-scheme",
                       G_CALLBACK(+[](GSettings*, char*, gpointer) {
                         readGSettingsScheme();
                         applyAppearance();
                       }),
                       nullptr);
    } else if (GtkSettings* s = gtk_settings_get_default()) {
      // Last resort, read once with no change signal: for example a theme named "Adwaita-Dark"
      // lowercases to contain "-dark" and gives dark.
      GStr theme;
      g_object_get(s, "gtk-theme-name", &theme, nullptr);
      if (theme) {
        std::string t(theme.get());
        for (auto& c : t) c = static_cast<char>(g_ascii_tolower(c));
        if (t.find("-dark") != std::string::npos) gSystemAppearance = "dark";
      }
    }
    if (schema) g_settings_schema_unref(schema);
  }
}


}  // namespace vl::gtk
