// An OPC UA client (node-opcua) that the tests drive one request at a time:
// each line of standard input is a JSON request, each line of standard
// output that starts with "@answer " the JSON answer to it, in order (the
// library writes messages of its own there too). The client keeps one connection,
// one session and its subscriptions between requests, so that a test can
// log in, write, call and watch as a plant's client would.
//
//   {"op": "connect", "url": ..., "policy": "None"|"Basic256Sha256"|..., "mode": "None"|"Sign"|"SignAndEncrypt",
//    "user": ..., "password": ..., "pki": DIR}
//   {"op": "browse"}              the tree under the controller object
//   {"op": "read", "ids": [...]}  values, status codes and source time stamps
//   {"op": "write", "id": ..., "type": "Boolean"|..., "value": ..., "array": bool}
//   {"op": "call", "method": "Release"|"ReleaseAll", "args": [...]}
//   {"op": "subscribe", "ids": [...], "interval": MS, "sampling": MS, "queue": N}
//   {"op": "notifications"}       those received since the last request of this kind
//   {"op": "close"}
'use strict';

const readline = require('node:readline');
const path = require('node:path');
const fs = require('node:fs');
const opcua = require('node-opcua-client');
const {OPCUACertificateManager} = require('node-opcua-certificate-manager');

const {
    OPCUAClient,
    MessageSecurityMode,
    SecurityPolicy,
    AttributeIds,
    BrowseDirection,
    NodeClass,
    DataType,
    TimestampsToReturn,
    ClientSubscription,
    ClientMonitoredItemGroup,
    UserTokenType,
} = opcua;

let client = null;
let session = null;
let subscriptions = [];
let received = [];

// A time stamp as whole 100 ns units since 1970, in a string: the number
// is beyond what a double holds exactly.
function stamp(date, picoseconds) {
    if (!date) return null;
    return (BigInt(date.getTime()) * 10000n + BigInt(Math.floor((picoseconds || 0) / 100000))).toString();
}

function plain(value) {
    if (value === null || value === undefined) return null;
    if (typeof value === 'bigint') return value.toString();
    if (ArrayBuffer.isView(value)) return Array.from(value, plain);
    if (Array.isArray(value)) return value.map(plain);
    if (value instanceof Date) return value.toISOString();
    if (typeof value === 'object' && 'toString' in value && value.constructor && value.constructor.name === 'NodeId')
        return value.toString();
    return value;
}

function dataValue(dv) {
    return {
        value: dv.value ? plain(dv.value.value) : null,
        type: dv.value ? DataType[dv.value.dataType] : null,
        status: dv.statusCode.name,
        source: stamp(dv.sourceTimestamp, dv.sourcePicoseconds),
    };
}

function node(id) {
    return id.startsWith('ns=') || id.startsWith('i=') ? id : 'ns=1;s=' + id;
}

async function connect(req) {
    const pki = req.pki;
    fs.mkdirSync(pki, {recursive: true});
    const manager = new OPCUACertificateManager({rootFolder: path.join(pki, 'pki'), automaticallyAcceptUnknownCertificate: true});
    await manager.initialize();
    client = OPCUAClient.create({
        applicationName: 'plc_host-test',
        endpointMustExist: false,
        securityMode: MessageSecurityMode[req.mode || 'None'],
        securityPolicy: SecurityPolicy[req.policy || 'None'],
        connectionStrategy: {maxRetry: 0, initialDelay: 100, maxDelay: 200},
        clientCertificateManager: manager,
        requestedSessionTimeout: 60000,
        defaultSecureTokenLifetime: 600000,
        keepSessionAlive: true,
    });
    await client.createDefaultCertificate();
    if (req.only_certificate) {
        return {certificate: client.certificateFile};
    }
    await client.connect(req.url);
    const identity = req.user ? {type: UserTokenType.UserName, userName: req.user, password: req.password} : {type: UserTokenType.Anonymous};
    session = await client.createSession(identity);
    return {connected: true, certificate: client.certificateFile};
}

async function browse() {
    // Every node below the controller object, with the attributes a client
    // learns the variables from.
    const nodes = [];
    const queue = [{id: 'ns=1;s=#Controller', parent: null}];
    const seen = new Set();
    while (queue.length) {
        const {id, parent} = queue.shift();
        if (seen.has(id)) continue;
        seen.add(id);
        const result = await session.browse({
            nodeId: id,
            referenceTypeId: 'HierarchicalReferences',
            includeSubtypes: true,
            browseDirection: BrowseDirection.Forward,
            nodeClassMask: 0,
            resultMask: 63,
        });
        for (const ref of result.references || []) {
            const child = ref.nodeId.toString();
            const entry = {id: child, parent: id, browseName: ref.browseName.name, nodeClass: NodeClass[ref.nodeClass], reference: ref.referenceTypeId.toString()};
            if (ref.nodeClass === NodeClass.Variable) {
                const attrs = await session.read([
                    AttributeIds.DataType,
                    AttributeIds.ValueRank,
                    AttributeIds.ArrayDimensions,
                    AttributeIds.AccessLevel,
                    AttributeIds.UserAccessLevel,
                ].map((attributeId) => ({nodeId: child, attributeId})));
                entry.dataType = attrs[0].value.value ? attrs[0].value.value.toString() : null;
                entry.valueRank = attrs[1].value.value;
                entry.arrayDimensions = attrs[2].value.value ? Array.from(attrs[2].value.value) : null;
                entry.accessLevel = attrs[3].value.value;
                entry.userAccessLevel = attrs[4].value.value;
            }
            if (ref.nodeClass === NodeClass.Method) {
                const attrs = await session.read([AttributeIds.Executable, AttributeIds.UserExecutable]
                                                     .map((attributeId) => ({nodeId: child, attributeId})));
                entry.executable = attrs[0].value.value;
                entry.userExecutable = attrs[1].value.value;
            }
            nodes.push(entry);
            queue.push({id: child, parent: id});
        }
    }
    const build = await session.read({nodeId: 'i=2260', attributeId: AttributeIds.Value});  // ServerStatus.BuildInfo
    const info = build.value.value;
    return {nodes, buildInfo: info ? {productName: info.productName, manufacturerName: info.manufacturerName, softwareVersion: info.softwareVersion, buildNumber: info.buildNumber, productUri: info.productUri} : null};
}

async function read(req) {
    const values = await session.read(req.ids.map((id) => ({nodeId: node(id), attributeId: AttributeIds.Value})), 0);
    return {values: values.map(dataValue)};
}

async function write(req) {
    const value = {dataType: DataType[req.type], value: req.value};
    if (req.array) value.arrayType = opcua.VariantArrayType.Array;
    const status = await session.write({nodeId: node(req.id), attributeId: AttributeIds.Value, value: {value}});
    return {status: status.name};
}

async function call(req) {
    const result = await session.call({
        objectId: 'ns=1;s=#Controller',
        methodId: 'ns=1;s=#' + req.method,
        inputArguments: (req.args || []).map((a) => ({dataType: DataType.String, value: a})),
    });
    return {status: result.statusCode.name, outputs: (result.outputArguments || []).map((v) => plain(v.value))};
}

async function subscribe(req) {
    const subscription = ClientSubscription.create(session, {
        requestedPublishingInterval: req.interval,
        requestedLifetimeCount: 6000,
        requestedMaxKeepAliveCount: 20,
        maxNotificationsPerPublish: 0,
        publishingEnabled: true,
        priority: 1,
    });
    await new Promise((resolve, reject) => {
        subscription.once('started', resolve);
        subscription.once('internal_error', reject);
    });
    const items = req.ids.map((id) => ({nodeId: node(id), attributeId: AttributeIds.Value}));
    const group = ClientMonitoredItemGroup.create(subscription, items, {samplingInterval: req.sampling, discardOldest: false, queueSize: req.queue}, TimestampsToReturn.Both);
    await new Promise((resolve) => group.once('initialized', resolve));
    group.on('changed', (item, dv, index) => {
        const d = dataValue(dv);
        d.id = req.ids[index];
        received.push(d);
    });
    subscriptions.push(subscription);
    const revised = group.monitoredItems.map((m) => m.monitoringParameters ? m.monitoringParameters.samplingInterval : null);
    return {publishingInterval: subscription.publishingInterval, samplingInterval: revised[0], queueSize: group.monitoredItems[0].monitoringParameters.queueSize};
}

async function close() {
    for (const s of subscriptions) await s.terminate().catch(() => {});
    subscriptions = [];
    if (session) await session.close().catch(() => {});
    if (client) await client.disconnect().catch(() => {});
    session = null;
    client = null;
    return {closed: true};
}

const operations = {
    connect,
    browse,
    read,
    write,
    call,
    subscribe,
    close,
    notifications: async () => {
        const out = received;
        received = [];
        return {notifications: out};
    }
};

async function main() {
    const lines = readline.createInterface({input: process.stdin});
    for await (const line of lines) {
        if (!line.trim()) continue;
        let answer;
        try {
            const req = JSON.parse(line);
            answer = await operations[req.op](req);
        } catch (e) {
            answer = {error: String(e && e.message ? e.message : e)};
        }
        // The library writes its own messages to standard output too: each
        // answer is marked.
        process.stdout.write('@answer ' + JSON.stringify(answer) + '\n');
    }
    await close();
    process.exit(0);
}

main();
