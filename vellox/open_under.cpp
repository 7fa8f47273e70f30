// vellox::openunder: opens a file for reading only if what is opened lies
// under a given directory, for resolvers that must not be led outside it.
//
// Checking a path and then opening it by name leaves a window in which
// anyone who can write in the directory can swap the checked file for a link
// to somewhere else. So the file is opened first, and the check is made on
// the opened descriptor: the kernel's own name for it (/proc/self/fd), which
// is where every link had led at the moment of the open. Where the system
// cannot name an open descriptor the file is refused rather than guessed at.

#include "vellox/internal.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

void OpenError(Tcl_Interp *interp, const char *why, const char *code) {
    Tcl_SetObjResult(interp, Tcl_NewStringObj(why, -1));
    Tcl_SetErrorCode(interp, "VELLOX", "OPEN", code, nullptr);
}

// The path the descriptor was opened as, every link resolved; false when the
// system does not say.
bool DescriptorPath(int fd, char *out, size_t size) {
    char link[64];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t n = readlink(link, out, size - 1);
    if (n <= 0 || size_t(n) >= size - 1 || out[0] != '/') return false;
    out[n] = 0;
    return true;
}

// Whether a component of the relative path starts with a dot; "." and ".."
// move through directories and name nothing hidden themselves.
bool HasHiddenComponent(const char *relative) {
    for (const char *s = relative; *s;) {
        while (*s == '/') s++;
        const char *end = strchr(s, '/');
        size_t n = end ? size_t(end - s) : strlen(s);
        bool dots = (n == 1 && s[0] == '.') || (n == 2 && s[0] == '.' && s[1] == '.');
        if (n > 0 && s[0] == '.' && !dots) return true;
        s += n;
    }
    return false;
}

// vellox::openunder ?-hidden bool? dir path
int OpenUnderCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
    int hidden = 0;
    int first = 1;
    if (objc == 5) {
        static const char *const switches[] = {"-hidden", nullptr};
        int index;
        if (Tcl_GetIndexFromObj(interp, objv[1], switches, "switch", 0, &index) != TCL_OK ||
            Tcl_GetBooleanFromObj(interp, objv[2], &hidden) != TCL_OK)
            return TCL_ERROR;
        first = 3;
    } else if (objc != 3) {
        Tcl_WrongNumArgs(interp, 1, objv, "?-hidden bool? dir path");
        return TCL_ERROR;
    }
    // Native names: the system compares bytes, not Tcl's strings.
    Tcl_DString dirNative, pathNative;
    const char *dirName =
        Tcl_UtfToExternalDString(nullptr, Tcl_GetString(objv[first]), -1, &dirNative);
    const char *relative =
        Tcl_UtfToExternalDString(nullptr, Tcl_GetString(objv[first + 1]), -1, &pathNative);
    int code = TCL_ERROR;
    char dir[PATH_MAX], opened[PATH_MAX];
    int fd = -1;
    size_t dirLength = 0;
    struct stat info;
    if (relative[0] == 0 || relative[0] == '/') {
        OpenError(interp, "only a relative path is opened", "ABSOLUTE");
        goto done;
    }
    if (!hidden && HasHiddenComponent(relative)) {
        OpenError(interp, "it names a hidden file or directory", "HIDDEN");
        goto done;
    }
    if (!realpath(dirName, dir)) {
        Tcl_SetObjResult(interp,
                         Tcl_ObjPrintf("cannot resolve the directory: %s", Tcl_PosixError(interp)));
        goto done;
    }
    dirLength = strlen(dir);
    {
        Tcl_DString full;
        Tcl_DStringInit(&full);
        Tcl_DStringAppend(&full, dir, -1);
        Tcl_DStringAppend(&full, "/", 1);
        Tcl_DStringAppend(&full, relative, -1);
        // Non-blocking, so that a FIFO swapped in cannot stall the open.
        fd = open(Tcl_DStringValue(&full), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        Tcl_DStringFree(&full);
    }
    if (fd < 0) {
        if (errno == ENOENT) {
            OpenError(interp, "no such file", "MISSING");
        } else {
            Tcl_SetObjResult(interp, Tcl_NewStringObj(Tcl_PosixError(interp), -1));
        }
        goto done;
    }
    if (!DescriptorPath(fd, opened, sizeof opened)) {
        OpenError(interp, "where the opened file lies cannot be checked", "UNCHECKED");
        goto done;
    }
    // Under dir: dir itself followed by a slash (dir "/" holds everything).
    if (dirLength == 1) dirLength = 0;
    if (strncmp(opened, dir, dirLength) != 0 || opened[dirLength] != '/') {
        OpenError(interp, "it names a file outside the directory", "OUTSIDE");
        goto done;
    }
    if (!hidden && HasHiddenComponent(opened + dirLength + 1)) {
        OpenError(interp, "it leads to a hidden file or directory", "HIDDEN");
        goto done;
    }
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        OpenError(interp, "it is not a regular file", "NOTFILE");
        goto done;
    }
    {
        int flags = fcntl(fd, F_GETFL);
        if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
        Tcl_Channel chan =
            Tcl_MakeFileChannel(reinterpret_cast<ClientData>(intptr_t(fd)), TCL_READABLE);
        if (!chan) {
            Tcl_SetObjResult(interp, Tcl_NewStringObj("cannot make a channel", -1));
            goto done;
        }
        fd = -1;
        Tcl_RegisterChannel(interp, chan);
        Tcl_SetChannelOption(nullptr, chan, "-translation", "binary");
        Tcl_SetObjResult(interp, Tcl_NewStringObj(Tcl_GetChannelName(chan), -1));
        code = TCL_OK;
    }
done:
    if (fd >= 0) close(fd);
    Tcl_DStringFree(&dirNative);
    Tcl_DStringFree(&pathNative);
    return code;
}

}  // namespace

void RegisterOpenUnder(Tcl_Interp *interp) {
    Tcl_CreateObjCommand(interp, "::vellox::openunder", OpenUnderCmd, nullptr, nullptr);
}
