// The double's simulcast forwarding (simulcast.mjs) on hand-made VP8 packets:
// the layer each requested size gets, and one continuous stream across a
// switch.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import * as werift from 'werift';
import { layersOf, chooseLayer, vp8Descriptor, LayerSelector } from './simulcast.mjs';

const { RtpPacket, RtpHeader } = werift;

// A VP8 packet starting a frame: 15-bit picture id, TL0PICIDX, key frame or not.
function vp8(seq, ts, pictureId, tl0, keyFrame) {
  const payload = Buffer.from([0x90, 0xc0, 0x80 | (pictureId >> 8), pictureId & 0xff, tl0,
    keyFrame ? 0x10 : 0x11, 0, 0]);
  return new RtpPacket(new RtpHeader({ sequenceNumber: seq, timestamp: ts, payloadType: 96 }), payload);
}

const layers = layersOf([{ rid: 'f' }, { rid: 'q' }, { rid: 'h' }], [
  { quality: 2, width: 1280, height: 720 }, { quality: 0, width: 320, height: 180 },
  { quality: 1, width: 640, height: 360 }]);

test('each requested size gets the smallest layer that covers it', () => {
  assert.deepEqual(layers.map((l) => `${l.rid} ${l.width}x${l.height}`), ['q 320x180', 'h 640x360', 'f 1280x720']);
  for (const [width, height, rid] of [[280, 170, 'q'], [320, 180, 'q'], [321, 180, 'h'], [640, 360, 'h'],
    [1280, 720, 'f'], [1920, 1080, 'f'], [0, 0, 'f']]) {
    assert.equal(chooseLayer(layers, width, height), rid, `${width}x${height}`);
  }
});

test('the descriptor tells a key frame from a delta frame', () => {
  assert.equal(vp8Descriptor(vp8(1, 1, 1, 1, true).payload).keyFrame, true);
  assert.equal(vp8Descriptor(vp8(1, 1, 1, 1, false).payload).keyFrame, false);
});

test('a switch waits for a key frame of the new layer and the stream carries on', () => {
  const asked = [];
  const s = new LayerSelector((rid) => asked.push(rid));
  s.setTarget('f');
  assert.equal(s.forward('f', vp8(100, 9000, 7, 3, false)), undefined, 'no key frame yet');
  const first = s.forward('f', vp8(101, 12000, 8, 4, true));
  assert.equal(first.header.sequenceNumber, 101);
  s.forward('f', vp8(102, 15000, 9, 5, false));

  asked.length = 0;
  s.setTarget('q');
  assert.deepEqual(asked, ['q'], 'a key frame of the new layer is asked for');
  assert.ok(s.forward('f', vp8(103, 18000, 10, 6, false)), 'the old layer until the switch');
  assert.equal(s.forward('q', vp8(5000, 777000, 300, 90, false)), undefined);
  const switched = s.forward('q', vp8(5001, 780000, 301, 91, true));
  assert.equal(switched.header.sequenceNumber, 104);
  assert.ok(switched.header.timestamp > 18000, 'time goes on');
  const d = vp8Descriptor(switched.payload);
  assert.equal(((switched.payload[d.pictureIdAt] & 0x7f) << 8) | switched.payload[d.pictureIdAt + 1], 11);
  assert.equal(switched.payload[d.tl0At], 7);
  assert.equal(s.forward('f', vp8(104, 21000, 11, 7, false)), undefined, 'the old layer is dropped');
  const next = s.forward('q', vp8(5002, 783000, 302, 92, false));
  assert.equal(next.header.sequenceNumber, 105);
  assert.equal(next.header.timestamp - switched.header.timestamp, 3000);
});
