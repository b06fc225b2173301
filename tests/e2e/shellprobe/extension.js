// A test instrument inside GNOME Shell: the window list as the shell keeps
// it (minimised, focused), closing a window the way its close button does,
// activation tokens as a launcher gets them, and a tidy screen. Exported on the shell's own
// bus connection at /org/korvane/ShellProbe.
const { Gio } = imports.gi;
const Main = imports.ui.main;

const INTERFACE = `<node>
  <interface name="org.korvane.ShellProbe">
    <method name="Windows"><arg type="s" direction="out" name="json"/></method>
    <method name="Close"><arg type="s" direction="in" name="title"/><arg type="u" direction="out" name="count"/></method>
    <method name="Tidy"/>
    <method name="NewActivationToken"><arg type="s" direction="out" name="token"/></method>
  </interface>
</node>`;

class Probe {
    _windows() {
        return global.get_window_actors().map(actor => actor.meta_window).filter(w => w && !w.is_override_redirect());
    }

    Windows() {
        const focus = global.display.focus_window;
        return JSON.stringify(this._windows().map(w => ({
            title: w.get_title(),
            wmClass: w.get_wm_class(),
            minimized: w.minimized,
            focused: w === focus,
            width: w.get_frame_rect().width,
            x11: w.get_client_type() === 1,
        })));
    }

    Close(title) {
        const matching = this._windows().filter(w => w.get_title() === title);
        matching.forEach(w => w.delete(global.get_current_time()));
        return matching.length;
    }

    // Out of the overview the shell starts in, and without notifications
    // (the shell's own, about running as root) over the windows.
    Tidy() {
        Main.overview.hide();
        Main.messageTray.getSources().forEach(source => source.destroy());
    }

    // What the shell hands a program it starts (XDG_ACTIVATION_TOKEN).
    NewActivationToken() {
        const context = global.create_app_launch_context(global.display.get_current_time_roundtrip(), -1);
        const info = Gio.AppInfo.create_from_commandline('true', 'Korvane Ops test launch', Gio.AppInfoCreateFlags.NONE);
        return context.get_startup_notify_id(info, []);
    }
}

class Extension {
    enable() {
        this._exported = Gio.DBusExportedObject.wrapJSObject(INTERFACE, new Probe());
        this._exported.export(Gio.DBus.session, '/org/korvane/ShellProbe');
    }

    disable() {
        this._exported.unexport();
        this._exported = null;
    }
}

function init() {
    return new Extension();
}
