// TypeScript declarations of the page API of Korvane Ops Desktop: the
// description object and the bridge call function that top-level documents
// of the main window find. See portal-bridge.md for the access rule and the
// rejection texts. Promises are rejected with a string, never an Error.

/** Frozen; present before the page's own scripts, top-level documents only. */
export interface KvOpsDesktop {
  readonly version: string;
  readonly platform: "linux";
  readonly channel: "download";
}

/** An integer from 0 to 4294967295. */
export type U32 = number;

export interface KvOpsInfo {
  version: string;
  platform: "linux";
  arch: "x86_64";
  channel: "download";
  closeAction: "tray" | "quit";
  autostart: boolean;
}

export interface KvOpsUpdateState {
  channel: "download";
  current: string;
  checking: boolean;
  lastCheckMs: number | null;
  lastError: string | null;
  readyVersion: string | null;
}

/** Arguments and result of each command. Optional arguments may also be null. */
export interface KvOpsCommands {
  desktop_info: { args?: Record<string, never>; result: KvOpsInfo };
  desktop_status: { args: { online: boolean; pending: U32; unread?: U32 | null }; result: null };
  desktop_badge: { args: { count: U32 }; result: null };
  desktop_notify: { args: { title: string; body: string; url?: string | null }; result: null };
  desktop_settings_set: {
    args: { closeAction?: "tray" | "quit" | null; autostart?: boolean | null };
    result: null;
  };
  desktop_offline_key: { args?: Record<string, never>; result: string };
  desktop_open_external: { args: { url: string }; result: null };
  desktop_update_state: { args?: Record<string, never>; result: KvOpsUpdateState };
  desktop_update_check: { args?: Record<string, never>; result: KvOpsUpdateState };
  /** Never fulfilled on success: the program restarts. */
  desktop_update_install: { args?: Record<string, never>; result: never };
}

export type KvOpsCommand = keyof KvOpsCommands;

/**
 * Calls a command. Fulfilled with its JSON result; rejected with a string such
 * as "Command desktop_info not allowed by ACL",
 * "command desktop_status missing required key pending",
 * "invalid args `count` for command `desktop_badge`: ...",
 * or the command's own text ("invalid_url", "scheme_not_allowed", "no_update_ready", ...);
 * a setting or update command that the administrators' policy takes out of the
 * user's hands is rejected with "Diese Einstellung wird von Ihrer Organisation verwaltet.".
 */
export interface KvOpsInvoke {
  <C extends KvOpsCommand>(
    command: C,
    ...args: undefined extends KvOpsCommands[C]["args"]
      ? [args?: KvOpsCommands[C]["args"]]
      : [args: KvOpsCommands[C]["args"]]
  ): Promise<KvOpsCommands[C]["result"]>;
}

declare global {
  interface Window {
    /** Present in the desktop shell's main window only; undefined in a browser, in frames and in pop-ups. */
    readonly __KV_OPS_DESKTOP__?: KvOpsDesktop;
    /** Present in the desktop shell's main window only; undefined in a browser, in frames and in pop-ups. */
    readonly __KV_OPS_INVOKE__?: KvOpsInvoke;
  }
}
