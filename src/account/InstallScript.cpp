/*
 * Builds, as one string, the bash script that replaces an install folder after the running program
 * has ended. The plan's paths enter it only as quoted assignments at the top, and the later steps
 * use those variables, so a path's characters cannot change the fixed text. Each step relies on
 * the one before: wait, set the old folder aside, copy, then either drop the backup or put it
 * back.
 */
#include "account/InstallScript.h"

#include "account/InstallFolder.h"

namespace zemblaro {

std::string shellQuoted(std::string_view path)
{
    // Bash expands nothing between single quotes, so spaces, $ and backslashes pass unchanged. A
    // quote has to close the string, stand escaped and open it again: a'b becomes 'a'\''b'.
    std::string quoted = "'";
    for (char c : path) {
        if (c == '\'')
            quoted += "'\\''";
        else
            quoted += c;
    }
    return quoted + "'";
}

std::string installScript(const InstallPlan& plan)
{
    const std::string lock = std::to_string(stagingLockDescriptor);
    std::string s;
    s += "#!/bin/bash\n";
    s += "# Zemblaro self-update helper. Swaps the new bundle into place once the\n";
    s += "# running app (PID below) has exited, with rollback on failure.\n";
    s += "NEW=" + shellQuoted(plan.newApp.string()) + "\n";
    s += "DEST=" + shellQuoted(plan.destination.string()) + "\n";
    s += "PID=" + std::to_string(plan.processId) + "\n";
    s += "STAGING=" + shellQuoted(plan.staging.string()) + "\n";
    s += "\n";
    s += "# A program that has ended but that its parent has not reaped yet still\n";
    s += "# answers kill -0; it holds no file and no lock any more.\n";
    s += "running() {\n";
    s += "  kill -0 \"$PID\" 2>/dev/null || return 1\n";
    s += "  local stat\n";
    s += "  read -r stat < \"/proc/$PID/stat\" 2>/dev/null || return 1\n";
    // The program's name stands in parentheses and may hold spaces or ")" itself, so the cut is at
    // the last ") ": "42 (my app) S 1" leaves "S 1", whose first word is the state.
    s += "  stat=${stat##*) }\n";
    s += "  [ \"${stat%% *}\" != Z ]\n";
    s += "}\n";
    s += "\n";
    s += "# Descriptor " + lock + " holds the staging folder's lock, which keeps a start-up sweep\n";
    s += "# from removing it under this script. The program starts without it and\n";
    s += "# without any other descriptor above 2 (closed in a subshell, which has read\n";
    s += "# all it runs: bash reads this file through one of them), in a session of\n";
    s += "# its own, so that it outlives this script and its terminal.\n";
    s += "relaunch() {\n";
    s += "  (\n";
    s += "    for fd in /proc/self/fd/*; do\n";
    s += "      fd=${fd##*/}\n";
    // eval is needed because bash takes a descriptor number before >&- only as literal digits, not
    // from a variable.
    s += "      [ \"$fd\" -gt 2 ] 2>/dev/null && eval \"exec $fd>&-\"\n";
    s += "    done\n";
    s += "    exec " + lock + "<&-\n";
    s += "    exec setsid -f \"$DEST/" + std::string(installedProgramPath) + "\" >/dev/null 2>&1 </dev/null\n";
    s += "  )\n";
    s += "}\n";
    s += "\n";
    s += "# Wait (up to ~15s) for the old app to fully exit.\n";
    s += "for _ in $(seq 1 " + std::to_string(plan.waitTicks) + "); do\n";
    s += "  running || break\n";
    s += "  sleep 0.1\n";
    s += "done\n";
    s += "# Still running: swapping would pull the files from under it.\n";
    // This path does not relaunch, since the program is still there.
    s += "if running; then\n";
    s += "  rm -f \"$0\"\n";
    s += "  exit 1\n";
    s += "fi\n";
    s += "\n";
    s += "# The backup's name is a fresh, empty folder beside the install, which the\n";
    s += "# install then replaces (mv -T): a folder that was there before is never\n";
    s += "# moved into or deleted. Without a fresh name nothing is swapped.\n";
    s += "if ! BACKUP=$(mktemp -d -- \"${DEST}.backup-XXXXXXXX\" 2>/dev/null); then\n";
    s += "  relaunch\n";
    s += "  rm -f \"$0\"\n";
    s += "  exit 1\n";
    s += "fi\n";
    s += "# Move the old bundle aside first — if this fails (no write permission),\n";
    s += "# nothing is destroyed and we relaunch the original.\n";
    s += "if ! mv -T -- \"$DEST\" \"$BACKUP\" 2>/dev/null; then\n";
    s += "  rmdir -- \"$BACKUP\" 2>/dev/null\n";
    s += "  relaunch\n";
    s += "  rm -f \"$0\"\n";
    s += "  exit 1\n";
    s += "fi\n";
    // DEST must be gone by now: were it still a folder, cp would put the new one inside it instead
    // of in its place.
    s += "if cp -a -- \"$NEW\" \"$DEST\"; then\n";
    s += "  rm -rf -- \"$BACKUP\"\n";
    s += "  rm -rf -- \"$STAGING\"\n";
    s += "  relaunch\n";
    s += "else\n";
    s += "  # Roll back to the original on any copy failure.\n";
    // The partial copy goes first, because mv -T cannot replace a folder that has something in it.
    s += "  rm -rf -- \"$DEST\"\n";
    s += "  mv -T -- \"$BACKUP\" \"$DEST\"\n";
    s += "  relaunch\n";
    s += "fi\n";
    s += "# Clean up this helper script itself last.\n";
    s += "rm -f \"$0\"";
    return s;
}

}  // namespace zemblaro
