
// The metadata names the programs served. The service is made at enable, as the shell wants nothing of an
// extension's own before then.
export default class TessilExtension extends Extension {
    enable() {
        this._service = new TessilService(this.metadata['tessil-programs'] ?? []);
        this._service.enable();
    }

    disable() {
        this._service?.disable();
        this._service = null;
    }
}
