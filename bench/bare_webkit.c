/* The floor for any WebKitGTK shell: one GtkWindow with one WebKitWebView
 * that loads a URL, trusts one self-signed certificate for the loopback
 * hosts, and answers the script message "kvbench" with a null reply (the
 * cheapest round trip the engine offers a page). The side-by-side benchmark
 * starts it exactly like korvane-ops.
 *
 * Usage: bare_webkit URL [--cert PEM] [--accel never|always|on-demand]
 *                        [--cache viewer|document|web] [--hidden]
 * Without --accel and --cache the engine's defaults stay in force. */
#include <gtk/gtk.h>
#include <stdio.h>
#include <string.h>
#include <webkit2/webkit2.h>

static gboolean reply_null(WebKitUserContentManager* manager, JSCValue* value, WebKitScriptMessageReply* reply,
    gpointer data)
{
    (void)manager;
    (void)data;
    JSCValue* result = jsc_value_new_null(jsc_value_get_context(value));
    webkit_script_message_reply_return_value(reply, result);
    g_object_unref(result);
    return TRUE;
}

static int usage(void)
{
    fprintf(stderr, "usage: bare_webkit URL [--cert PEM] [--accel never|always|on-demand] "
                    "[--cache viewer|document|web] [--hidden]\n");
    return 2;
}

int main(int argc, char** argv)
{
    const char* url = NULL;
    const char* cert_file = NULL;
    const char* accel = NULL;
    const char* cache = NULL;
    gboolean hidden = FALSE;
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--cert") == 0 && i + 1 < argc)
            cert_file = argv[++i];
        else if (strcmp(argv[i], "--accel") == 0 && i + 1 < argc)
            accel = argv[++i];
        else if (strcmp(argv[i], "--cache") == 0 && i + 1 < argc)
            cache = argv[++i];
        else if (strcmp(argv[i], "--hidden") == 0)
            hidden = TRUE;
        else if (argv[i][0] != '-' && !url)
            url = argv[i];
        else
            return usage();
    }
    if (!url)
        return usage();

    gtk_init(&argc, &argv);
    WebKitWebContext* context = webkit_web_context_new();
    if (cache) {
        WebKitCacheModel model = WEBKIT_CACHE_MODEL_WEB_BROWSER;
        if (strcmp(cache, "viewer") == 0)
            model = WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER;
        else if (strcmp(cache, "document") == 0)
            model = WEBKIT_CACHE_MODEL_DOCUMENT_BROWSER;
        else if (strcmp(cache, "web") != 0)
            return usage();
        webkit_web_context_set_cache_model(context, model);
    }
    if (cert_file) {
        GError* error = NULL;
        GTlsCertificate* certificate = g_tls_certificate_new_from_file(cert_file, &error);
        if (!certificate) {
            fprintf(stderr, "bare_webkit: %s: %s\n", cert_file, error->message);
            return 1;
        }
        webkit_web_context_allow_tls_certificate_for_host(context, certificate, "127.0.0.1");
        g_object_unref(certificate);
    }

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    g_signal_connect(content, "script-message-with-reply-received::kvbench", G_CALLBACK(reply_null), NULL);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "kvbench", NULL);

    WebKitSettings* settings = webkit_settings_new();
    if (accel) {
        WebKitHardwareAccelerationPolicy policy;
        if (strcmp(accel, "never") == 0)
            policy = WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER;
        else if (strcmp(accel, "always") == 0)
            policy = WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS;
        else if (strcmp(accel, "on-demand") == 0)
            policy = WEBKIT_HARDWARE_ACCELERATION_POLICY_ON_DEMAND;
        else
            return usage();
        webkit_settings_set_hardware_acceleration_policy(settings, policy);
    }

    GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
        content, "settings", settings, NULL));
    g_object_unref(content);
    g_object_unref(settings);

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "Bare WebKitGTK");
    gtk_window_set_default_size(GTK_WINDOW(window), 1440, 900);
    gtk_container_add(GTK_CONTAINER(window), view);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), url);
    gtk_widget_show(view);
    if (!hidden)
        gtk_widget_show(window);
    gtk_main();
    g_object_unref(context);
    return 0;
}
