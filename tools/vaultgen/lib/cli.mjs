// SPDX-License-Identifier: Apache-2.0
// The option reading of the small CLIs beside gen.mjs: "--name value" pairs, nothing else.

export function parseArgs(argv) {
  const opts = {};
  for (let i = 0; i < argv.length; i += 2) {
    if (!argv[i].startsWith("--") || i + 1 >= argv.length) throw new Error(`bad argument ${argv[i]}`);
    opts[argv[i].slice(2)] = argv[i + 1];
  }
  return opts;
}
