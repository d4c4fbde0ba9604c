// matter.js as the independent reader of the stand-in's pairing codes.
//
//   node pairing_codes_decode.mjs <qr payload> <manual code> [<qr> <manual> ...]
//
// prints "N.name=value" lines for the N-th pair (from 0): the QR payload's
// fields, then the manual code's ("N.manual.name"). QORO_MATTERJS_MODULES
// names the node_modules folder scripts/bootstrap fills.
import { join } from "node:path";
import { pathToFileURL } from "node:url";

const modules = process.env.QORO_MATTERJS_MODULES;
const entry = join(modules, "@matter/types/dist/esm/index.js");
const { QrPairingCodeCodec, ManualPairingCodeCodec } = await import(pathToFileURL(entry).href);

const codes = process.argv.slice(2);
for (let pair = 0; pair * 2 + 1 < codes.length; ++pair) {
    const [payload] = QrPairingCodeCodec.decode(codes[pair * 2]);
    for (const name of ["version", "vendorId", "productId", "flowType", "discoveryCapabilities",
                        "discriminator", "passcode"]) {
        console.log(`${pair}.${name}=${payload[name]}`);
    }
    const code = ManualPairingCodeCodec.decode(codes[pair * 2 + 1]);
    console.log(`${pair}.manual.shortDiscriminator=${code.shortDiscriminator}`);
    console.log(`${pair}.manual.passcode=${code.passcode}`);
}
