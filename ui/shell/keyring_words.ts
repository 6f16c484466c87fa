// A keyring that cannot be asked at all comes back as the back end's "IO error: No keyring is
// running: …" (nothing on the session bus provides the Secret Service) or "IO error: No keyring
// can be reached: …" (there is no session bus), GLib's own text in brackets after it. The user
// reads what is missing and what to do; the whole text stays behind "Copy details".

const KINDS: { lead: string; words: string }[] = [
  {
    lead: 'IO error: No keyring is running: ',
    words:
      'Pixorra keeps your keys in a keyring, and none is running on this desktop. Install one and start it ' +
      '(on Debian: sudo apt install gnome-keyring), then log out and back in, and try again.',
  },
  {
    lead: 'IO error: No keyring can be reached: ',
    words:
      "Pixorra keeps your keys in a keyring, which it reaches over your desktop's session bus (D-Bus), and " +
      'Pixorra was started without one. Start Pixorra from your desktop. If you did, install the session bus ' +
      'and a keyring (on Debian: sudo apt install dbus-user-session gnome-keyring), then log out and back in.',
  },
];

/** The words for a keyring that cannot be asked, or null when the text is not such a failure. */
export function keyringWords(full: string): string | null {
  return KINDS.find((kind) => full.startsWith(kind.lead))?.words ?? null;
}
