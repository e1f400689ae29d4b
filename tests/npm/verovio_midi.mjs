// node verovio_midi.mjs IN OUT [IN OUT...]
// Verovio reads each MusicXML file (an .mxl as a ZIP archive) and plays it into a MIDI file
// at OUT; prints one JSON line per file with whether it loaded and what Verovio logged, from
// warnings up. The toolkit is loaded once for all of them, as it takes a second to start.
import createVerovioModule from 'verovio/wasm';
import { VerovioToolkit, enableLog, enableLogToBuffer, LOG_WARNING } from 'verovio/esm';
import fs from 'node:fs';

const VerovioModule = await createVerovioModule();
enableLogToBuffer(1, VerovioModule);
enableLog(LOG_WARNING, VerovioModule);
const toolkit = new VerovioToolkit(VerovioModule);

const args = process.argv.slice(2);
for (let i = 0; i + 1 < args.length; i += 2) {
    const [input, output] = [args[i], args[i + 1]];
    const bytes = fs.readFileSync(input);
    const loaded = input.toLowerCase().endsWith('.mxl')
        ? toolkit.loadZipDataBuffer(bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.length))
        : toolkit.loadData(bytes.toString('utf8'));
    if (loaded)
        fs.writeFileSync(output, Buffer.from(toolkit.renderToMIDI(), 'base64'));
    // The log holds everything since the load began, the MIDI rendering's words included.
    console.log(JSON.stringify({ input, loaded: Boolean(loaded), log: toolkit.getLog() }));
}
