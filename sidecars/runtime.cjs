"use strict";
// What the two launchers share: running pandoc's WebAssembly build under Node's WASI, and
// compiling a typst file to PDF with the typst compiler module. Both packages sit in the
// node_modules folder beside this file (installed from package-lock.json by npm ci).

const fs = require("node:fs");
const path = require("node:path");

// Node marks WASI experimental and says so on every start; that line would reach the caller's
// standard error with every conversion, so it is dropped here and nothing else is.
const emitWarning = process.emitWarning;
process.emitWarning = function (warning, ...rest) {
    const type = typeof rest[0] === "string" ? rest[0] : rest[0] && rest[0].type;
    if (type === "ExperimentalWarning" && String(warning).includes("WASI")) return;
    return emitWarning.call(process, warning, ...rest);
};

const modules = path.join(__dirname, "node_modules");

// The WASI sandbox sees only preopened folders. "." is the working folder (relative paths), and
// every top-level folder is mapped to itself (absolute paths); "/" alone would break relative
// paths and "." alone absolute ones.
function preopens() {
    const dirs = { ".": process.cwd() };
    for (const entry of fs.readdirSync("/", { withFileTypes: true })) {
        if (entry.isDirectory() || (entry.isSymbolicLink() && isDir("/" + entry.name))) dirs["/" + entry.name] = "/" + entry.name;
    }
    return dirs;
}

function isDir(p) {
    try {
        return fs.statSync(p).isDirectory();
    } catch {
        return false;
    }
}

// Runs pandoc with `args` (without the program name) on this process's standard streams and
// gives its exit code. `stdout` is the descriptor pandoc's standard output goes to.
function runPandoc(args, { stdout = 1 } = {}) {
    const { WASI } = require("node:wasi");
    const wasm = path.join(modules, "pandoc-wasm", "src", "pandoc.wasm");
    const wasi = new WASI({
        version: "preview1",
        args: ["pandoc", ...args],
        env: { ...process.env },
        preopens: preopens(),
        stdout,
        returnOnExit: true,
    });
    // Node 18's WASI object has no getImportObject(); its import table is the same thing.
    const imports = typeof wasi.getImportObject === "function" ? wasi.getImportObject() : { wasi_snapshot_preview1: wasi.wasiImport };
    const module = new WebAssembly.Module(fs.readFileSync(wasm));
    const instance = new WebAssembly.Instance(module, imports);
    // Node may collect the WASI object while pandoc still runs (its native side is then
    // destroyed inside a call from pandoc, which aborts the process): keep it reachable.
    alive.push(wasi, imports, instance);
    return wasi.start(instance);
}

const alive = [];

// Font folders: the ones named by TYPST_FONT_PATHS (":"-separated, as typst reads it), the ones
// given on the command line, then the system's.
function fontPaths(extra = []) {
    const fromEnv = (process.env.TYPST_FONT_PATHS || "").split(":").filter(Boolean);
    const system = ["/usr/share/fonts", "/usr/local/share/fonts", path.join(process.env.HOME || "/nonexistent", ".local/share/fonts")];
    const seen = new Set();
    return [...extra, ...fromEnv, ...system].filter((p) => !seen.has(p) && seen.add(p) && isDir(p));
}

function describe(diagnostics) {
    if (!diagnostics) return [];
    // The compiler numbers its severities: 1 error, 2 warning.
    return (diagnostics.shortDiagnostics || []).map((d) => {
        const where = d.path ? `${d.path}: ` : "";
        return `${d.severity === 2 ? "warning" : "error"}: ${where}${d.message}`;
    });
}

// Compiles the typst file `input` to the PDF file `output` ("-" for standard output). Gives null
// on success or the lines of the compiler's errors; warnings go to standard error either way.
function compileTypst(input, output, { root, fonts = [] } = {}) {
    const { NodeCompiler } = require(path.join(modules, "@myriaddreamin", "typst-ts-node-compiler"));
    const main = path.resolve(input);
    const compiler = NodeCompiler.create({
        workspace: root ? path.resolve(root) : "/",
        fontArgs: [{ fontPaths: fontPaths(fonts) }],
    });
    const result = compiler.compile({ mainFilePath: main });
    for (const line of describe(result.takeWarnings())) process.stderr.write(line + "\n");
    if (result.hasError()) {
        const lines = describe(result.takeDiagnostics());
        const error = result.takeError();
        lines.push(...describe(error));
        return lines.length ? lines : ["error: the typst document could not be compiled"];
    }
    const pdf = compiler.pdf(result.result);
    if (output === "-") fs.writeSync(1, pdf);
    else fs.writeFileSync(output, pdf);
    return null;
}

module.exports = { runPandoc, compileTypst, modules };
