/*  A file system of one file whose contents never arrive: what a stalled network share or
    a cloud file whose download hangs looks like to a program that reads it.

        stall_fs MARKER MOUNTPOINT [fuse options...]

    MOUNTPOINT shows one regular file, "stalled.dat" (1 MiB). Listing the folder and
    asking for the file's size and date answer at once, as they do on such shares; a read
    of the file never returns by itself. The first read creates the file MARKER (outside
    the mount), so that a test knows the reader is now stuck.

    The read ends, failing, only when the reader is interrupted (a signal, or the end of
    its process, which the kernel passes on as an interrupt request) or when this program
    ends (SIGTERM, which also unmounts). That is how a network or cloud file system lets
    go of a read whose process goes away; without it the kernel would keep even a killed
    reader waiting for the answer.
*/
#define FUSE_USE_VERSION 31

#include <fuse.h>
#include <fuse_lowlevel.h>

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

static const char* markerPath;
static const char* stalledName = "/stalled.dat";
static const off_t stalledSize = 1 << 20;

static int fsGetattr (const char* path, struct stat* st, struct fuse_file_info* fi)
{
    (void) fi;
    memset (st, 0, sizeof *st);
    st->st_mtime = 1700000000;   /* November 2023: a date any archive can hold */

    if (strcmp (path, "/") == 0)
    {
        st->st_mode = S_IFDIR | 0755;
        st->st_nlink = 2;
        return 0;
    }

    if (strcmp (path, stalledName) == 0)
    {
        st->st_mode = S_IFREG | 0644;
        st->st_nlink = 1;
        st->st_size = stalledSize;
        return 0;
    }

    return -ENOENT;
}

static int fsReaddir (const char* path, void* buffer, fuse_fill_dir_t fill, off_t offset,
                      struct fuse_file_info* fi, enum fuse_readdir_flags flags)
{
    (void) offset; (void) fi; (void) flags;

    if (strcmp (path, "/") != 0)
        return -ENOENT;

    fill (buffer, ".", NULL, 0, 0);
    fill (buffer, "..", NULL, 0, 0);
    fill (buffer, stalledName + 1, NULL, 0, 0);
    return 0;
}

static int fsOpen (const char* path, struct fuse_file_info* fi)
{
    if (strcmp (path, stalledName) != 0)
        return -ENOENT;

    if ((fi->flags & O_ACCMODE) != O_RDONLY)
        return -EACCES;

    fi->direct_io = 1;   /* every read comes here, none is answered from a cache */
    return 0;
}

static int fsRead (const char* path, char* buffer, size_t size, off_t offset, struct fuse_file_info* fi)
{
    (void) path; (void) buffer; (void) size; (void) offset; (void) fi;

    const int marker = open (markerPath, O_WRONLY | O_CREAT | O_CLOEXEC, 0644);

    if (marker >= 0)
        close (marker);

    struct fuse_session* session = fuse_get_session (fuse_get_context()->fuse);

    while (! fuse_interrupted() && ! fuse_session_exited (session))
        usleep (100 * 1000);

    return fuse_interrupted() ? -EINTR : -EIO;
}

static void* fsInit (struct fuse_conn_info* connection, struct fuse_config* config)
{
    (void) connection;
    config->intr = 1;   /* interrupt requests reach fsRead through fuse_interrupted */
    return NULL;
}

int main (int argc, char* argv[])
{
    if (argc < 3)
    {
        fprintf (stderr, "usage: %s MARKER MOUNTPOINT [fuse options...]\n", argv[0]);
        return 2;
    }

    markerPath = argv[1];

    struct fuse_operations operations;
    memset (&operations, 0, sizeof operations);
    operations.init    = fsInit;
    operations.getattr = fsGetattr;
    operations.readdir = fsReaddir;
    operations.open    = fsOpen;
    operations.read    = fsRead;

    /* fuse_main sees the program name, then everything after the marker; it runs in the
       foreground, with a thread per request, so a stuck read holds up nothing else. */
    argv[1] = argv[0];
    char* fuseArgs[64];
    int count = 0;

    for (int i = 1; i < argc && count < 60; ++i)
        fuseArgs[count++] = argv[i];

    fuseArgs[count++] = (char*) "-f";
    fuseArgs[count] = NULL;
    return fuse_main (count, fuseArgs, &operations, NULL);
}
