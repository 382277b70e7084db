/*
 * Holds the release history that the "What's new" sheet shows, newest first, and formats each
 * entry's heading. A helper builds each Release from a version string and a braced list of notes
 * in UTF-8. releases() builds the whole table in a function-local static on its first call. Every
 * later call returns a reference to that same list, which lasts until the program exits. heading()
 * adds one fixed month suffix to the version, whatever the release.
 */
#include "ui/ReleaseNotes.h"

namespace ReleaseNotes {

namespace {

// Builds one entry. The version and each note are converted from UTF-8, so the table can hold
// non-ASCII text such as typographic dashes.
Release release(const char *version, std::initializer_list<const char *> notes)
{
    // The notes start empty and are appended in the order they are written, which is the order the
    // sheet lists them. An empty braced list gives a release with no notes.
    Release r{QString::fromUtf8(version), {}};
    for (const char *note : notes)
        r.notes.append(QString::fromUtf8(note));
    return r;
}

} // namespace

const QList<Release> &releases()
{
    // The list is built once, the first time it is needed, and C++ guarantees that this happens
    // only once even if several threads ask together. The entries are written from newest to
    // oldest, and callers rely on that order. The versions need not be consecutive: after 3.0.29
    // the next entry is 3.0.25. Each note is a single plain sentence, and the list of notes holds
    // no markup.
    static const QList<Release> list = {
        release("3.0.70", {"Sign in and create accounts without the mouse.",
                           "The window reopens on the screen you are working on.",
                           "Faster start-up on large workspaces."}),
        release("3.0.69", {"Update notices now appear in the chat header.",
                           "Fixed avatars that stayed blank after a network hiccup."}),
        release("3.0.68", {"Voice rooms show who is speaking more quickly.",
                           "Screen sharing picks up newly opened windows."}),
        release("3.0.67", {"Thread replies keep their place while new messages arrive."}),
        release("3.0.66", {"Pasted images can be renamed before sending.",
                           "Code blocks keep their indentation when copied."}),
        release("3.0.65", {"Unread counters clear as soon as a channel is opened.",
                           "Mentions of you are highlighted in the sidebar."}),
        release("3.0.64", {"New: restrict a channel to chosen groups or members.",
                           "Admins can rename categories in place."}),
        release("3.0.63", {"Search results show the channel each message came from.",
                           "Fixed a crash when a search returned no results."}),
        release("3.0.62", {"Per-person volume in voice rooms is remembered during the call."}),
        release("3.0.61", {"Direct conversations show typing indicators.",
                           "Smoother scrolling through long histories."}),
        release("3.0.60", {"Light and dark appearance follow the system by default.",
                           "The settings sheet can force either appearance."}),
        release("3.0.59", {"Reactions can be removed with a second click.",
                           "The emoji picker remembers recent choices."}),
        release("3.0.58", {"Invites can be copied from the sidebar header."}),
        release("3.0.57", {"The composer keeps unsent text when switching channels.",
                           "Fixed bullet lists losing their first item."}),
        release("3.0.56", {"Camera tiles keep their aspect when the window is resized.",
                           "Lower CPU use while a voice room is idle."}),
        release("3.0.55", {"Notifications show the message text without formatting."}),
        release("3.0.54", {"Workspace settings list groups with their member counts.",
                           "Group names can be edited."}),
        release("3.0.53", {"The connection is restored automatically after sleep."}),
        release("3.0.52", {"Quotes render with a side bar in messages.",
                           "Strikethrough is available from the keyboard."}),
        release("3.0.51", {"File attachments show their size.", "Downloads open in your browser."}),
        release("3.0.50",
                {"New member cards with role and status.", "Presence dots update in real time."}),
        release("3.0.49", {"Faster switching between workspaces."}),
        release("3.0.48", {"Edited messages are marked as edited.",
                           "Deleting a message asks for confirmation."}),
        release("3.0.47", {"Voice join and leave chimes are quieter."}),
        release("3.0.46", {"Choose your microphone and speakers in settings.",
                           "The camera preview is mirrored."}),
        release("3.0.45", {"Channel topics appear in the chat header."}),
        release("3.0.44", {"Message times use your clock format.",
                           "Fixed duplicate messages after reconnecting."}),
        release("3.0.43", {"Set yourself away or busy from the user bar."}),
        release("3.0.42", {"Inline code keeps a monospaced font.",
                           "Links in messages open in your browser."}),
        release("3.0.41", {"Sidebar categories can be collapsed."}),
        release("3.0.40", {"Create workspaces from the workspace rail.",
                           "The first text channel opens automatically."}),
        release("3.0.39", {"Screen sharing at up to 30 frames per second."}),
        release("3.0.38", {"Sign-in errors explain what went wrong.",
                           "Create an account without leaving the app."}),
        release("3.0.37", {"Threads open in their own pane."}),
        release("3.0.36", {"Images in messages load faster and are cached while the app runs."}),
        release("3.0.35", {"Improved reconnect behaviour on unstable networks.",
                           "Fixed a rare freeze when waking from sleep."}),
        release("3.0.34", {"Keyboard shortcuts for bold, italic and code."}),
        release("3.0.33", {"Unread channels are shown in bold."}),
        release("3.0.32", {"Voice rooms show everyone who is connected.",
                           "Mute and deafen from the voice panel."}),
        release("3.0.31", {"Avatars fall back to a coloured initial."}),
        release("3.0.30", {"Sessions renew themselves before they expire."}),
        release("3.0.29",
                {"Direct conversations.", "Message reactions.", "Performance improvements."}),
        release("3.0.25", {"First release of the native client.",
                           "Channels, categories and rich-text messages.",
                           "Sign in with your Corvalen account."}),
    };
    // The reference stays valid for the rest of the program, so callers can keep it instead of
    // copying the list.
    return list;
}

QString heading(const Release &release)
{
    // The suffix does not depend on the release, so 3.0.25 and 3.0.70 get the same month text. The
    // result is the version, a spaced dash, then that month.
    return release.version + QStringLiteral(" — October 2026");
}

} // namespace ReleaseNotes
