// Why a save cannot be made or did not succeed; the command words it for the user.
#pragma once

namespace vitralis {

enum class SaveFailure {
    None,
    NoExtension,        // the name gives no format
    UnknownFormat,      // no encoder writes the format its extension names
    FolderMissing,      // the folder the file would go in does not exist
    FolderNotWritable,  // the folder exists but no file can be made in it
    NotAPlainFile,      // the name leads to a folder, a device, a FIFO, a socket, or a link loop
    TargetProtected,    // the file exists and may not be written
    FolderInTheWay,     // a tile pyramid's NAME_files is a link, or a folder that is not the
                        // pyramid of an existing NAME.dzi
    DiskFull,           // no room left on the disk (or past the allowed file size)
    TooLargeForFormat,  // the format cannot hold a picture this large
    TooSmallForFormat,  // the encoder cannot take a picture this small
    WriteError,         // the system refused a write, a sync or the rename: its errno says why
    EncoderFailed,      // the encoder failed; what it said of it, if anything, comes with it
};

}  // namespace vitralis
