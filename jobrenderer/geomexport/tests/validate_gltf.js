// The Khronos glTF validator's report of one glTF or binary glTF file, as one JSON line:
// {"errors": n, "warnings": n, "codes": {"<issue code>": count, ...}} (codes of errors only).
// Usage: node validate_gltf.js <folder holding node_modules/gltf-validator> <file>
'use strict';
const fs = require('fs');
const path = require('path');

const validator = require(path.join(path.resolve(process.argv[2]), 'node_modules', 'gltf-validator'));
const file = process.argv[3];
const bytes = new Uint8Array(fs.readFileSync(file));
validator
  .validateBytes(bytes, {uri: path.basename(file), maxIssues: 0})
  .then((report) => {
    const codes = {};
    for (const message of report.issues.messages) {
      if (message.severity === 0) codes[message.code] = (codes[message.code] || 0) + 1;
    }
    console.log(JSON.stringify({errors: report.issues.numErrors, warnings: report.issues.numWarnings, codes}));
  })
  .catch((error) => {
    console.error('validate_gltf: ' + error);
    process.exit(2);
  });
