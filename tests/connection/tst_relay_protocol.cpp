/*
 * Checks the relay's wire format: packing frames, unpacking headers and payloads, cutting a byte
 * stream into frames, and turning one frame into a viewer request or server event. A frame is a
 * type byte, a four-byte big-endian payload length, then the payload. The packing tests compare
 * with hex literals, so a packer and parser that were wrong in the same way would still fail. The
 * stream tests run packed frames through a FrameReader, while the request and event tests skip the
 * reader and build a Frame directly over a row's payload.
 */
#include "connection/relay_protocol.h"

#include <QTest>

#include <cmath>
#include <limits>

using namespace korvane;

namespace {

QByteArray hex(const char *text)
{
    return QByteArray::fromHex(text);
}

// Every frame the reader gives for `stream` fed in pieces of `step` bytes,
// as "type:payload-hex", then "TooLarge" if it stopped on a length.
QStringList parse_all(const QByteArray &stream, qsizetype step)
{
    FrameReader reader;
    QStringList out;
    for (qsizetype i = 0; i < stream.size(); i += step) {
        // The last piece is cut to what is left, since sliced() must stay inside the stream.
        reader.append(QByteArrayView(stream).sliced(i, std::min(step, stream.size() - i)));
        FrameReader::Frame f;
        // One piece may complete several frames or none, so the reader is drained until NeedMore
        // before the next append.
        for (;;) {
            const FrameReader::Status s = reader.next(f);
            if (s == FrameReader::Status::NeedMore)
                break;
            // Stopping here is needed: the reader keeps answering TooLarge, so the loop would
            // otherwise never end.
            if (s == FrameReader::Status::TooLarge)
                return out << QStringLiteral("TooLarge");
            out << QStringLiteral("%1:%2").arg(f.type).arg(QString::fromLatin1(f.payload.toByteArray().toHex()));
        }
    }
    return out;
}

// The frame only views the payload, so the caller's array must outlive it.
FrameReader::Frame frame(int type, const QByteArray &payload)
{
    return {type, QByteArrayView(payload)};
}

} // namespace

// Qt Test pairs each test slot with the slot of the same name plus "_data" and runs the test once
// per row, so the two must be renamed together.
class TestRelayProtocol : public QObject {
    Q_OBJECT

private slots:
    void packedBytes_data();
    void packedBytes();
    void packRefusesWhatDoesNotFit();
    void unpackChecksSizes();
    void readerCutsFramesFromAnySplit_data();
    void readerCutsFramesFromAnySplit();
    void readerJudgesLengthOnHeaderAlone();
    void viewerRequests_data();
    void viewerRequests();
    void serverEvents_data();
    void serverEvents();
};

void TestRelayProtocol::packedBytes_data()
{
    QTest::addColumn<QByteArray>("packed");
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("clear") << pack_frame(MSG_CLEAR) << hex("0600000000");
    QTest::newRow("dtr on") << pack_frame(MSG_SET_DTR, "\x01") << hex("070000000101");
    // Eight payload bytes hold two big-endian 32-bit numbers: 0, then 0x64 = 100.
    QTest::newRow("progress 0 of 100") << pack_progress_frame(0, 100) << hex("09000000080000000000000064");
    // Values outside 32 unsigned bits are clamped, not wrapped: -5 becomes 0 and 2^40 becomes
    // ffffffff.
    QTest::newRow("progress clamps") << pack_progress_frame(-5, qint64(1) << 40)
                                     << hex("090000000800000000ffffffff");
    // Length 9 is the eight-byte IEEE double 1.0 (3ff0000000000000) plus the single byte 'A' (41).
    QTest::newRow("data rx 1.0") << pack_data_frame(MSG_DATA_RX, 1.0, "A") << hex("01000000093ff000000000000041");
    QTest::newRow("type 255") << pack_frame(255) << hex("ff00000000");
}

void TestRelayProtocol::packedBytes()
{
    QFETCH(QByteArray, packed);
    QFETCH(QByteArray, expected);
    QCOMPARE(packed.toHex(' '), expected.toHex(' '));
}

void TestRelayProtocol::packRefusesWhatDoesNotFit()
{
    // The type has one byte on the wire, so 255 above is the last that fits; 256 and -1 must throw
    // rather than be cut to another type.
    QVERIFY_THROWS_EXCEPTION(RelayFrameError, pack_frame(256));
    QVERIFY_THROWS_EXCEPTION(RelayFrameError, pack_frame(-1));
    QVERIFY_THROWS_EXCEPTION(RelayFrameError, pack_data_frame(300, 0.0, "x"));
    // The largest data frame: a full payload.
    const QByteArray full = pack_data_frame(MSG_DATA_TX, 2.5, QByteArray(MAX_DATA_CHUNK, 'z'));
    QCOMPARE(full.size(), HEADER_SIZE + MAX_PAYLOAD);
    // unpack_header wants exactly HEADER_SIZE bytes, hence first(); four or six bytes throw in the
    // next test.
    QCOMPARE(unpack_header(QByteArrayView(full).first(HEADER_SIZE)), std::make_pair(MSG_DATA_TX, quint32(MAX_PAYLOAD)));
}

void TestRelayProtocol::unpackChecksSizes()
{
    QVERIFY_THROWS_EXCEPTION(RelayFrameError, unpack_header(hex("01000000")));
    QVERIFY_THROWS_EXCEPTION(RelayFrameError, unpack_header(hex("010000000000")));
    // Unpacking a header does not judge the length, so even 0xffffffff comes back as it is; the
    // bound is applied by FrameReader.
    QCOMPARE(unpack_header(hex("09ffffffff")), std::make_pair(9, quint32(0xffffffff)));
    QVERIFY_THROWS_EXCEPTION(RelayFrameError, unpack_data_payload(hex("3ff00000000000")));
    // Eight bytes are the shortest valid data payload: a clock with no data after it. The seven
    // bytes above throw.
    const auto [clock, data] = unpack_data_payload(hex("3ff0000000000000"));
    QCOMPARE(clock, 1.0);
    QVERIFY(data.isEmpty());
    QVERIFY_THROWS_EXCEPTION(RelayFrameError, unpack_progress_payload(hex("00000001000000")));
}

void TestRelayProtocol::readerCutsFramesFromAnySplit_data()
{
    QTest::addColumn<qsizetype>("step");
    QTest::newRow("one byte at a time") << qsizetype(1);
    QTest::newRow("three bytes") << qsizetype(3);
    // The step of 1048576 exceeds the whole stream of 65568 bytes, so a single append carries all
    // five frames.
    QTest::newRow("all at once") << qsizetype(1 << 20);
}

void TestRelayProtocol::readerCutsFramesFromAnySplit()
{
    QFETCH(qsizetype, step);
    // An unknown type with a 3-byte payload, type 0, an empty frame, a frame
    // of exactly MAX_PAYLOAD bytes, then a good frame.
    const QByteArray big(MAX_PAYLOAD, '\x5a');
    // Unknown types must be passed on with their payload, not dropped, and must not put the reader
    // out of step for the frames behind them.
    const QByteArray stream = pack_frame(10, "abc") + pack_frame(0, "xyz") + pack_frame(MSG_HISTORY_END)
                              + pack_frame(MSG_VIEWER_TX, big) + pack_frame(MSG_SET_RTS, "\x02");
    const QStringList got = parse_all(stream, step);
    QCOMPARE(got.size(), 5);
    QCOMPARE(got[0], QStringLiteral("10:616263"));
    QCOMPARE(got[1], QStringLiteral("0:78797a"));
    QCOMPARE(got[2], QStringLiteral("5:"));
    QCOMPARE(got[3], QStringLiteral("3:") + QString::fromLatin1(big.toHex()));
    QCOMPARE(got[4], QStringLiteral("8:02"));
}

void TestRelayProtocol::readerJudgesLengthOnHeaderAlone()
{
    // Frames before the bad header are still given, in order; nothing after it.
    const QByteArray stream = pack_frame(MSG_CLEAR) + hex("0100010001") + pack_frame(MSG_CLEAR);
    // The ten bytes are a whole clear frame and a bare header whose length 0x00010001 = 65537 is
    // one over MAX_PAYLOAD. The verdict must come without any payload byte, so an oversized frame
    // is never waited for.
    QCOMPARE(parse_all(stream.first(10), 1), (QStringList{"6:", "TooLarge"}));
    QCOMPARE(parse_all(stream, 1 << 20), (QStringList{"6:", "TooLarge"}));
    FrameReader reader;
    reader.append(hex("0100010001"));
    FrameReader::Frame f;
    QCOMPARE(reader.next(f), FrameReader::Status::TooLarge);
    reader.append(pack_frame(MSG_CLEAR));
    // A good frame appended later does not revive the reader: after a bad length there is no known
    // frame boundary to resume from.
    QCOMPARE(reader.next(f), FrameReader::Status::TooLarge);
}

void TestRelayProtocol::viewerRequests_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<int>("kind");
    QTest::addColumn<bool>("state");
    QTest::newRow("tx") << MSG_VIEWER_TX << QByteArray("hi") << int(ViewerRequest::Transmit) << false;
    QTest::newRow("empty tx") << MSG_VIEWER_TX << QByteArray() << int(ViewerRequest::None) << false;
    QTest::newRow("dtr 0") << MSG_SET_DTR << hex("00") << int(ViewerRequest::SetDtr) << false;
    QTest::newRow("dtr 1") << MSG_SET_DTR << hex("01") << int(ViewerRequest::SetDtr) << true;
    // Any non-zero byte means on, so 02 and ff both give true.
    QTest::newRow("rts 2") << MSG_SET_RTS << hex("02") << int(ViewerRequest::SetRts) << true;
    QTest::newRow("rts ff") << MSG_SET_RTS << hex("ff") << int(ViewerRequest::SetRts) << true;
    // A line request must carry exactly one byte; none or two make it None instead of a guess at
    // the state.
    QTest::newRow("rts empty") << MSG_SET_RTS << QByteArray() << int(ViewerRequest::None) << false;
    QTest::newRow("dtr 2 bytes") << MSG_SET_DTR << hex("0101") << int(ViewerRequest::None) << false;
    QTest::newRow("server type") << MSG_DATA_RX << hex("3ff000000000000041") << int(ViewerRequest::None) << false;
}

void TestRelayProtocol::viewerRequests()
{
    QFETCH(int, type);
    QFETCH(QByteArray, payload);
    QFETCH(int, kind);
    QFETCH(bool, state);
    const ViewerRequest r = viewer_request(frame(type, payload));
    QCOMPARE(int(r.kind), kind);
    // The data is compared only for transmit requests. The other rows check the state, which must
    // stay false for an ignored frame.
    if (kind == ViewerRequest::Transmit)
        QCOMPARE(r.data, payload);
    else
        QCOMPARE(r.state, state);
}

void TestRelayProtocol::serverEvents_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<int>("kind");
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<double>("clock");
    QTest::addColumn<quint32>("sent");
    QTest::addColumn<quint32>("total");
    // Must equal the fallback clock that serverEvents() passes to server_event().
    const double local = 777.0;
    QTest::newRow("rx") << MSG_DATA_RX << hex("3ff000000000000041") << int(ServerEvent::DataRx) << QByteArray("A") << 1.0 << 0u << 0u;
    QTest::newRow("tx, clock only") << MSG_DATA_TX << hex("4000000000000000") << int(ServerEvent::DataTx) << QByteArray() << 2.0 << 0u << 0u;
    // A clock that is not finite is replaced by the local one while the data is kept:
    // 7ff8000000000000 is a NaN, and 7ff0000000000000 in the next row is infinity.
    QTest::newRow("nan clock") << MSG_DATA_RX << hex("7ff800000000000042") << int(ServerEvent::DataRx) << QByteArray("B") << local << 0u << 0u;
    QTest::newRow("infinite clock") << MSG_DATA_RX << hex("7ff0000000000000") << int(ServerEvent::DataRx) << QByteArray() << local << 0u << 0u;
    // Seven bytes cannot hold the clock. This gives BadData, not None, and the clock stays 0.0
    // instead of taking the local time.
    QTest::newRow("short data") << MSG_DATA_TX << hex("3ff00000000000") << int(ServerEvent::BadData) << QByteArray() << 0.0 << 0u << 0u;
    // 0x10 = 16 bytes sent of 0x100 = 256.
    QTest::newRow("progress") << MSG_HISTORY_PROGRESS << hex("0000001000000100") << int(ServerEvent::HistoryProgress) << QByteArray() << 0.0 << 16u << 256u;
    // Progress needs exactly eight bytes, so seven and nine are both ignored, whereas a history
    // start below is accepted despite its unexpected payload.
    QTest::newRow("progress 7") << MSG_HISTORY_PROGRESS << hex("00000010000001") << int(ServerEvent::None) << QByteArray() << 0.0 << 0u << 0u;
    QTest::newRow("progress 9") << MSG_HISTORY_PROGRESS << hex("000000100000010000") << int(ServerEvent::None) << QByteArray() << 0.0 << 0u << 0u;
    QTest::newRow("start with payload") << MSG_HISTORY_START << hex("0102") << int(ServerEvent::HistoryStart) << QByteArray() << 0.0 << 0u << 0u;
    QTest::newRow("end") << MSG_HISTORY_END << QByteArray() << int(ServerEvent::HistoryEnd) << QByteArray() << 0.0 << 0u << 0u;
    QTest::newRow("clear") << MSG_CLEAR << QByteArray() << int(ServerEvent::Clear) << QByteArray() << 0.0 << 0u << 0u;
    QTest::newRow("viewer type") << MSG_VIEWER_TX << QByteArray("x") << int(ServerEvent::None) << QByteArray() << 0.0 << 0u << 0u;
    QTest::newRow("type 200") << 200 << QByteArray(10, 'q') << int(ServerEvent::None) << QByteArray() << 0.0 << 0u << 0u;
}

void TestRelayProtocol::serverEvents()
{
    QFETCH(int, type);
    QFETCH(QByteArray, payload);
    QFETCH(int, kind);
    QFETCH(QByteArray, data);
    QFETCH(double, clock);
    QFETCH(quint32, sent);
    QFETCH(quint32, total);
    // All fields are compared for every row, so an event must also leave the fields it does not
    // use at zero or empty.
    const ServerEvent e = server_event(frame(type, payload), 777.0);
    QCOMPARE(int(e.kind), kind);
    QCOMPARE(e.data, data);
    QCOMPARE(e.wall_clock, clock);
    QCOMPARE(e.sent, sent);
    QCOMPARE(e.total, total);
}

// Runs on a QCoreApplication, so no display is needed. The moc include has to follow because the
// Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestRelayProtocol)
#include "tst_relay_protocol.moc"
