// matter.js (@matter/types) decodes the pairing codes that `peer matter`
// printed, for peer_matter_program_test. "name=value" lines out.
//
//   node peer_matter_codes_check.mjs <MT:... payload> <manual code>
//
// QORO_MATTERJS_MODULES names the node_modules folder scripts/bootstrap fills.
import { join } from "node:path";
import { pathToFileURL } from "node:url";

const modules = process.env.QORO_MATTERJS_MODULES;
const entry = join(modules, "@matter/types/dist/esm/index.js");
const { QrPairingCodeCodec, ManualPairingCodeCodec } = await import(pathToFileURL(entry).href);

const [qr, manual] = process.argv.slice(2);
const [payload] = QrPairingCodeCodec.decode(qr);
console.log(`qr.version=${payload.version}`);
console.log(`qr.vendorId=${payload.vendorId}`);
console.log(`qr.productId=${payload.productId}`);
console.log(`qr.flowType=${payload.flowType}`);
console.log(`qr.discoveryCapabilities=${payload.discoveryCapabilities}`);
console.log(`qr.discriminator=${payload.discriminator}`);
console.log(`qr.passcode=${payload.passcode}`);
const code = ManualPairingCodeCodec.decode(manual.replaceAll("-", ""));
console.log(`manual.passcode=${code.passcode}`);
console.log(`manual.shortDiscriminator=${code.shortDiscriminator}`);
