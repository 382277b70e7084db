// Simulcast forwarding as a LiveKit server does it: a publisher sends a video
// track in several layers (RTP streams told apart by their rid: "q", "h", "f"
// from the smallest up, as LiveKit's web client names them), and each
// subscriber gets one of them in its single stream: the smallest layer that
// covers the size the subscriber asked for in UpdateTrackSettings (the
// largest when it asked for none or none covers it). A switch waits for a key
// frame of the new layer (one is asked for), and the forwarded packets are
// rewritten so that the subscriber sees one continuous VP8 stream: sequence
// numbers, timestamps, picture ids and TL0PICIDX carry on where the last
// layer left off. Only VP8 is switched; the SSRC is the subscriber's sender's.

export const RID_ORDER = ['q', 'h', 'f'];

// The layers of a published track, smallest first: {rid, track, width, height}
// (sizes from the AddTrackRequest's layers, in quality order, when it sent them).
export function layersOf(ridTracks, announced = []) {
  const tracks = [...ridTracks].sort((a, b) => RID_ORDER.indexOf(a.rid) - RID_ORDER.indexOf(b.rid));
  const sizes = [...announced].sort((a, b) => a.quality - b.quality);
  return tracks.map((track, i) => ({ rid: track.rid, track, width: sizes[i]?.width ?? 0,
    height: sizes[i]?.height ?? 0, ssrc: undefined }));
}

// The rid a subscriber asking for width × height gets.
export function chooseLayer(layers, width, height) {
  if (!layers.length) return undefined;
  if (width > 0 && height > 0) {
    const covering = layers.find((l) => l.width >= width && l.height >= height);
    if (covering) return covering.rid;
  }
  return layers[layers.length - 1].rid;
}

// Where the fields of a VP8 payload descriptor are (RFC 7741), and whether
// the packet starts a key frame.
export function vp8Descriptor(payload) {
  if (!payload || payload.length < 1) return undefined;
  const b0 = payload[0];
  const start = (b0 & 0x10) !== 0 && (b0 & 0x07) === 0;
  let i = 1;
  let pictureIdAt = -1;
  let pictureIdBits = 0;
  let tl0At = -1;
  if (b0 & 0x80) {
    const b1 = payload[1];
    i = 2;
    if (b1 & 0x80) {
      pictureIdAt = i;
      pictureIdBits = payload[i] & 0x80 ? 15 : 7;
      i += pictureIdBits === 15 ? 2 : 1;
    }
    if (b1 & 0x40) tl0At = i++;
    if (b1 & 0x30) i++;
  }
  if (i >= payload.length) return undefined;
  return { start, keyFrame: start && (payload[i] & 0x01) === 0, pictureIdAt, pictureIdBits, tl0At };
}

function readPictureId(payload, d) {
  if (d.pictureIdAt < 0) return undefined;
  return d.pictureIdBits === 15 ? ((payload[d.pictureIdAt] & 0x7f) << 8) | payload[d.pictureIdAt + 1]
    : payload[d.pictureIdAt] & 0x7f;
}

function writePictureId(payload, d, id) {
  if (d.pictureIdBits === 15) {
    payload[d.pictureIdAt] = 0x80 | ((id >> 8) & 0x7f);
    payload[d.pictureIdAt + 1] = id & 0xff;
  } else {
    payload[d.pictureIdAt] = id & 0x7f;
  }
}

const mod = (v, m) => ((v % m) + m) % m;

// One subscriber's view of one simulcast track.
export class LayerSelector {
  constructor(requestKeyFrame) {
    this.requestKeyFrame = requestKeyFrame; // (rid) => void
    this.target = undefined;
    this.current = undefined;
    this.last = undefined; // {seq, ts, at, pictureId, tl0} as last sent
    this.offsets = { seq: 0, ts: 0, pictureId: 0, tl0: 0 };
    this.askedAt = 0;
  }

  setTarget(rid) {
    if (rid === this.target) return;
    this.target = rid;
    if (rid !== this.current) this.askForKeyFrame(true);
  }

  askForKeyFrame(now = false) {
    const t = Date.now();
    if (!now && t - this.askedAt < 300) return;
    this.askedAt = t;
    this.requestKeyFrame(this.target);
  }

  // The packet as this subscriber gets it (a rewritten copy), or undefined.
  forward(rid, rtp) {
    if (rid !== this.current && rid !== this.target) return undefined;
    const payload = Buffer.from(rtp.payload);
    const d = vp8Descriptor(payload);
    if (!d) return undefined;
    if (rid !== this.current) {
      // The target layer: switch at its key frame, ask for one meanwhile.
      if (!d.keyFrame) {
        this.askForKeyFrame();
        return undefined;
      }
      this.switchTo(rid, rtp, payload, d);
    }
    const seq = mod(rtp.header.sequenceNumber + this.offsets.seq, 1 << 16);
    const ts = mod(rtp.header.timestamp + this.offsets.ts, 2 ** 32);
    const pictureIn = readPictureId(payload, d);
    let pictureId;
    if (pictureIn !== undefined) {
      pictureId = mod(pictureIn + this.offsets.pictureId, 1 << d.pictureIdBits);
      writePictureId(payload, d, pictureId);
    }
    let tl0;
    if (d.tl0At >= 0) {
      tl0 = mod(payload[d.tl0At] + this.offsets.tl0, 256);
      payload[d.tl0At] = tl0;
    }
    this.last = { seq, ts, at: Date.now(), pictureId, tl0 };
    const out = rtp.clone();
    out.header.sequenceNumber = seq;
    out.header.timestamp = ts;
    out.payload = payload;
    return out;
  }

  switchTo(rid, rtp, payload, d) {
    this.current = rid;
    if (!this.last) return; // the first layer: as it comes
    // Carry on one packet, one frame (by the time since the last), one picture later.
    const elapsed = Math.max(1, Math.round((Date.now() - this.last.at) * 90));
    this.offsets.seq = this.last.seq + 1 - rtp.header.sequenceNumber;
    this.offsets.ts = this.last.ts + elapsed - rtp.header.timestamp;
    const pictureIn = readPictureId(payload, d);
    if (pictureIn !== undefined && this.last.pictureId !== undefined)
      this.offsets.pictureId = this.last.pictureId + 1 - pictureIn;
    if (d.tl0At >= 0 && this.last.tl0 !== undefined)
      this.offsets.tl0 = this.last.tl0 + 1 - payload[d.tl0At];
  }
}
