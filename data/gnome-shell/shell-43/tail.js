
// extension: the shell's record of this extension, whose metadata names the programs served.
function init(extension) {
    return new TessilService(extension.metadata['tessil-programs'] ?? []);
}
