// SPDX-License-Identifier: Apache-2.0
// A wiki-link resolver written from the usual rules, to judge exported embeds the way the
// apps people move to read them: the target is the text before the first "|" (alias), "#"
// (heading) or "^" (block); names compare in Unicode NFC with ASCII case ignored; ".md" is
// implied, so "Plan" names "Plan" and "Plan.md" alike; a target with a "/" is first a path
// from the tree's root, else (and for a bare name) the files whose path ends with it. A link
// resolves only when exactly one file answers.

const key = (text) => text.normalize("NFC").replace(/[A-Z]/g, (c) => c.toLowerCase());

export function linkTarget(link) {
  const cut = link.search(/[|#^]/);
  return (cut < 0 ? link : link.slice(0, cut)).trim();
}

// files: relative paths with "/" separators. Returns { path } or { error }.
export function resolveLink(files, link) {
  const target = linkTarget(link);
  if (target === "") return { error: "empty target" };
  const wanted = [key(target), key(`${target}.md`)];
  const keyed = files.map((path) => ({ path, k: key(path) }));
  let found = [];
  if (target.includes("/")) found = keyed.filter((f) => wanted.includes(f.k));
  if (found.length === 0) {
    found = keyed.filter((f) => wanted.some((w) => f.k === w || f.k.endsWith(`/${w}`)));
  }
  if (found.length === 1) return { path: found[0].path };
  if (found.length === 0) return { error: `no file answers "${target}"` };
  return { error: `"${target}" is ambiguous: ${found.map((f) => f.path).join(", ")}` };
}
