// matter.js as the independent side of a SPAKE2+ exchange, for the tests of
// the firmware's crypto layer. Hex in, "name=hex" lines out.
//
//   w0l <passcode> <salt> <iterations>
//   prover <passcode> <salt> <iterations> <context> <x> [<Y>]
//       X from the random scalar x; with the verifier's Y also Ke, cA, cB.
//
// QORO_MATTERJS_MODULES names the node_modules folder scripts/bootstrap fills.
import { join } from "node:path";
import { pathToFileURL } from "node:url";

const modules = process.env.QORO_MATTERJS_MODULES;
const entry = join(modules, "@matter/general/dist/esm/index.js");
const { Spake2p, StandardCrypto } = await import(pathToFileURL(entry).href);

const crypto = new StandardCrypto();
const hex = (bytes) => Buffer.from(new Uint8Array(bytes)).toString("hex");
const bytes = (text) => new Uint8Array(Buffer.from(text, "hex"));
const scalar = (value) => value.toString(16).padStart(64, "0");

const [command, passcode, salt, iterations, context, x, Y] = process.argv.slice(2);
const pbkdf = { iterations: Number(iterations), salt: bytes(salt) };

if (command === "w0l") {
    const { w0, L } = await Spake2p.computeW0L(crypto, pbkdf, Number(passcode));
    console.log(`w0=${scalar(w0)}`);
    console.log(`L=${hex(L)}`);
} else if (command === "prover") {
    const { w0, w1 } = await Spake2p.computeW0W1(crypto, pbkdf, Number(passcode));
    const prover = new Spake2p(crypto, bytes(context), BigInt("0x" + x), w0);
    const X = prover.computeX();
    console.log(`X=${hex(X)}`);
    if (Y !== undefined) {
        const { Ke, hAY, hBX } = await prover.computeSecretAndVerifiersFromY(w1, X, bytes(Y));
        console.log(`Ke=${hex(Ke)}`);
        console.log(`cA=${hex(hAY)}`);
        console.log(`cB=${hex(hBX)}`);
    }
} else {
    console.error(`unknown command ${command}`);
    process.exit(2);
}
