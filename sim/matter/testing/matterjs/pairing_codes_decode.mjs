// matter.js as the independent reader of the stand-in's pairing codes.
//
//   node pairing_codes_decode.mjs <qr payload> <manual code>
//
// prints "name=value" lines: the QR payload's fields, then the manual
// code's (prefixed "manual."). QORO_MATTERJS_MODULES names the node_modules
// folder scripts/bootstrap fills.
import { join } from "node:path";
import { pathToFileURL } from "node:url";

const modules = process.env.QORO_MATTERJS_MODULES;
const entry = join(modules, "@matter/types/dist/esm/index.js");
const { QrPairingCodeCodec, ManualPairingCodeCodec } = await import(pathToFileURL(entry).href);

const [qr, manual] = process.argv.slice(2);
const [payload] = QrPairingCodeCodec.decode(qr);
for (const name of ["version", "vendorId", "productId", "flowType", "discoveryCapabilities",
                    "discriminator", "passcode"]) {
    const value = payload[name];
    console.log(`${name}=${typeof value === "object" ? JSON.stringify(value) : value}`);
}
const code = ManualPairingCodeCodec.decode(manual);
console.log(`manual.shortDiscriminator=${code.shortDiscriminator}`);
console.log(`manual.passcode=${code.passcode}`);
