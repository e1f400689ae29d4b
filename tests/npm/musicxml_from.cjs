// node musicxml_from.cjs WRITER IN OUT
// Writes the melody of IN as MusicXML (OUT ending in .musicxml) or compressed MusicXML (.mxl)
// with one of the npm writers that tests compare our reader with:
//   musicxml-io  IN is ABC text
//   webmscore    IN is a MIDI file
'use strict';
const fs = require('fs');
const path = require('path');

const [writer, input, output] = process.argv.slice(2);
const modules = path.join(__dirname, 'node_modules');
const compressed = output.endsWith('.mxl');

async function withMusicxmlIo() {
    const io = require(path.join(modules, 'musicxml-io'));
    const score = io.parseAbc(fs.readFileSync(input, 'utf8'));
    return compressed ? await io.serializeCompressed(score) : io.serialize(score);
}

async function withWebmscore() {
    // Its loader fetches its WebAssembly by URL when fetch exists; without it, it reads the file.
    delete globalThis.fetch;
    const WebMscore = require(path.join(modules, 'webmscore'));
    await WebMscore.ready;
    const score = await WebMscore.load('midi', new Uint8Array(fs.readFileSync(input)), [], false);
    const bytes = compressed ? await score.saveMxl() : await score.saveXml();
    score.destroy();
    return bytes;
}

const writers = {'musicxml-io': withMusicxmlIo, webmscore: withWebmscore};
if (!writers[writer]) {
    console.error(`usage: node musicxml_from.cjs musicxml-io|webmscore IN OUT`);
    process.exit(2);
}
writers[writer]().then((bytes) => {
    fs.writeFileSync(output, bytes);
    process.exit(0); // webmscore leaves its worker running
}, (error) => {
    console.error(error);
    process.exit(1);
});
