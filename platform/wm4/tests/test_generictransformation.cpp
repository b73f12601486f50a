/*
 * Checks a transform made of a 3x3 matrix, a scale and a translation, together with the flags that
 * tell which form it is in. In RS form a point is scaled, rotated and then translated; in general
 * form one matrix holds the whole linear part. The tests build transforms through the setters,
 * combine, invert or convert them, and compare flags, stored parts and mapped points with values
 * worked out by hand. Results built from small integers are compared exactly, while those that go
 * through trigonometry or division mostly get a tolerance.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "wm4/kxGenericTransformation.h"

namespace {

template <class T>
using Transform = kx::kxGenericTransformation<T>;
using V3 = Wm4::Vector3<double>;
using M3 = Wm4::Matrix3<double>;
using M4 = Wm4::Matrix4<double>;
using TD = Transform<double>;

// Turns +x into +y and +y into -x. Its entries are exact, unlike those of rotZ(90), where the
// cosine of a rounded angle is not quite 0, so tests can use EXPECT_EQ with it.
const M3 kRotZ90(0, -1, 0, 1, 0, 0, 0, 0, 1);

M3 rotZ(double degrees) { return M3(V3(0, 0, 1), degrees * M_PI / 180.0); }

// A null rotate skips SetRotate, leaving the default rotation in place. SetMatrix is not used, so
// the result stays in RS form.
TD make(const M3* rotate, const V3& scale, const V3& translate) {
    TD t;
    if (rotate != nullptr) {
        t.SetRotate(*rotate);
    }
    t.SetScale(scale);
    t.SetTranslate(translate);
    return t;
}

// A NaN component fails here, since no comparison with NaN holds.
void expectNear(const V3& actual, const V3& expected, double tolerance = 1e-12) {
    for (int i = 0; i < 3; ++i) {
        EXPECT_NEAR(actual[i], expected[i], tolerance) << "component " << i;
    }
}

void expectMatrixNear(const M3& actual, const M3& expected, double tolerance = 1e-12) {
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            EXPECT_NEAR(actual(r, c), expected(r, c), tolerance) << "entry " << r << "," << c;
        }
    }
}

// Cases fill this by position, so the order identity, RS, uniform must match the initialisers in
// the tables below.
struct Flags {
    bool identity;
    bool rs;
    bool uniform;
};

void expectFlags(const TD& t, Flags f) {
    EXPECT_EQ(t.IsIdentity(), f.identity);
    EXPECT_EQ(t.IsRSMatrix(), f.rs);
    EXPECT_EQ(t.IsUniformScale(), f.uniform);
}

TEST(kxGenericTransformation, SettersMaintainTheFlags) {
    // -0.0 == 0.0 numerically, yet the case below expects a rotation holding it not to count as
    // identity, while a translation holding it still does.
    M3 negativeZero = M3::IDENTITY;
    negativeZero(0, 1) = -0.0;
    struct Case {
        const char* name;
        std::function<void(TD&)> edit;
        Flags flags;
    };
    // The flags are stored state, not a fresh judgement of the values. SetMatrix with the identity
    // therefore gives identity true but RS false, and each edit starts from a new default
    // transform to keep the cases independent.
    const std::vector<Case> cases = {
        {"default", [](TD&) {}, {true, true, true}},
        {"SetMatrix identity", [](TD& t) { t.SetMatrix(M3::IDENTITY); }, {true, false, false}},
        {"SetMatrix keeps a non-unit scale",
         [](TD& t) {
             // SetMatrix leaves the stored scale alone, so the 2s survive and keep the identity
             // flag false although the matrix itself is the identity.
             t.SetScale(V3(2, 2, 2));
             t.SetMatrix(M3::IDENTITY);
         },
         {false, false, false}},
        {"negative zero off the diagonal", [&](TD& t) { t.SetRotate(negativeZero); }, {false, true, true}},
        {"negative zero translation", [](TD& t) { t.SetTranslate(V3(-0.0, 0, 0)); }, {true, true, true}},
        {"uniform scale", [](TD& t) { t.SetScale(V3(2, 2, 2)); }, {false, true, true}},
        {"nearly uniform scale", [](TD& t) { t.SetScale(V3(2, 2, 2.001)); }, {false, true, false}},
        {"MakeUnitScale leaves the identity flag",
         [](TD& t) {
             // The scale 2 clears both the identity and uniform flags. MakeUnitScale brings back
             // only the uniform one, so the identity flag stays false on a transform whose values
             // are all identity again.
             t.SetScale(V3(2, 1, 1));
             t.MakeUnitScale();
         },
         {false, true, true}},
        {"recomputeIsIdentity",
         [](TD& t) {
             t.SetScale(V3(2, 1, 1));
             t.MakeUnitScale();
             // This extra call is the only difference from the previous case, and it turns the
             // identity flag back to true.
             t.recomputeIsIdentity();
         },
         {true, true, true}},
        {"SetUniformScale", [](TD& t) { t.SetUniformScale(3); }, {false, true, true}},
        {"SetScale in general form",
         [](TD& t) {
             // Once SetMatrix has chosen the general form, setting a scale does not bring back the
             // RS or uniform flag, even for a scale of 1.
             t.SetMatrix(kRotZ90);
             t.SetUniformScale(1);
         },
         {false, false, false}},
        {"MakeIdentity",
         [](TD& t) {
             t.SetMatrix(kRotZ90);
             t.MakeIdentity();
         },
         {true, true, true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TD t;
        c.edit(t);
        expectFlags(t, c.flags);
    }
}

// The expected norm is the largest row sum of absolute values, with the scale included for RS
// form.
TEST(kxGenericTransformation, NormAndFiniteness) {
    const M3 rot45 = rotZ(45);
    EXPECT_EQ(make(nullptr, V3(-3, 1, 2), V3::ZERO).GetNorm(), 3.0);
    // Rotation by 45 degrees gives rows holding two entries of size 0.7071, so the row sum is
    // 1.4142 even though each scale has size 1.
    EXPECT_NEAR(make(&rot45, V3(1, -1, 1), V3::ZERO).GetNorm(), std::sqrt(2.0), 1e-12);
    TD general;
    // The row sums are 3, 1 and 3.5. The first column sums to 4, so a version working on columns
    // would fail here.
    general.SetMatrix(M3(1, -2, 0, 0, 1, 0, 3, 0.5, 0));
    EXPECT_EQ(general.GetNorm(), 3.5);

    EXPECT_TRUE(TD().IsFinite());
    TD bad;
    bad.SetTranslate(V3(0, std::numeric_limits<double>::infinity(), 0));
    EXPECT_FALSE(bad.IsFinite());
    TD badScale;
    // The general form is chosen first to show that a NaN in the stored scale still counts there.
    badScale.SetMatrix(M3::IDENTITY);
    badScale.SetScale(V3(std::nan(""), 1, 1));
    EXPECT_FALSE(badScale.IsFinite());
    // The largest float is finite, but adding or multiplying such entries would overflow to
    // infinity. A finiteness check based on a sum or a product could fail here.
    Transform<float> floatMax;
    floatMax.SetUniformScale(std::numeric_limits<float>::max());
    EXPECT_TRUE(floatMax.IsFinite());
}

TEST(kxGenericTransformation, ExactAndTolerantEquality) {
    struct Case {
        V3 offset;
        bool equals;
    };
    // The offsets lie on either side of the tolerance used by Equals: a difference of 0.0009
    // passes and 0.002 does not.
    const Case cases[] = {{V3(0.0009, 0, 0), true}, {V3(0.002, 0, 0), false}, {V3(0, 0, 0), true}};
    for (const Case& c : cases) {
        const TD a = make(&kRotZ90, V3(1, 2, 3), V3(1, 1, 1));
        const TD b = make(&kRotZ90, V3(1, 2, 3), V3(V3(1, 1, 1) + c.offset));
        EXPECT_EQ(a.Equals(b), c.equals) << c.offset[0];
        // operator== has no tolerance, so 0.0009 already makes the transforms differ; only the
        // zero offset compares equal.
        EXPECT_EQ(a == b, c.offset == V3::ZERO) << c.offset[0];
    }
    TD rs;
    TD general;
    general.SetMatrix(M3::IDENTITY);
    EXPECT_TRUE(rs.Equals(general));  // flags are not compared
    // Both have identity values, but the RS and uniform flags differ and operator== does compare
    // them.
    EXPECT_FALSE(rs == general);
    TD nan;
    nan.SetTranslate(V3(std::nan(""), 0, 0));
    EXPECT_FALSE(nan.Equals(nan));
    EXPECT_FALSE(nan == nan);
}

// Product(a, b) applies b first and then a, so swapping the arguments changes the result.
TEST(kxGenericTransformation, ProductCases) {
    // uniform scale 2 + (1,0,0) after rotation 90 about z + (0,1,0)
    {
        TD a = make(nullptr, V3(2, 2, 2), V3(1, 0, 0));
        TD b = make(&kRotZ90, V3(1, 1, 1), V3(0, 1, 0));
        TD r;
        r.Product(a, b);
        expectFlags(r, {false, true, true});
        EXPECT_EQ(r.GetRotate(), kRotZ90);
        EXPECT_EQ(r.GetUniformScale(), 2.0);
        // The translation of b goes through a: 2 * (0, 1, 0) + (1, 0, 0) = (1, 2, 0).
        EXPECT_EQ(r.GetTranslate(), V3(1, 2, 0));
    }
    // non-uniform scale after a rotation: general form
    {
        // A non-uniform scale applied after a rotation cannot in general be moved in front of it,
        // so the product becomes a plain matrix. (1, 0, 0) first turns into (0, 1, 0), which the x
        // scale of 2 then leaves unchanged.
        TD a = make(nullptr, V3(2, 1, 1), V3::ZERO);
        TD b = make(&kRotZ90, V3(1, 1, 1), V3::ZERO);
        TD r;
        r.Product(a, b);
        expectFlags(r, {false, false, false});
        EXPECT_EQ(r.GetMatrix(), M3(M3(2, 1, 1) * kRotZ90));
        EXPECT_EQ(r.ApplyForward(V3(1, 0, 0), true), V3(0, 1, 0));
    }
    // two pure scalings stay in RS form
    {
        TD a = make(nullptr, V3(2, 1, 1), V3(1, 0, 0));
        TD b = make(nullptr, V3(1, 3, 1), V3(1, 1, 1));
        TD r;
        r.Product(a, b);
        expectFlags(r, {false, true, false});
        EXPECT_EQ(r.GetScale(), V3(2, 3, 1));
        // By component the translation is (2 * 1 + 1, 1 * 1 + 0, 1 * 1 + 0). The scales multiply
        // in the same way, giving (2, 3, 1).
        EXPECT_EQ(r.GetTranslate(), V3(3, 1, 1));
    }
    // uniform on the left, non-uniform on the right: the scale follows from exact equality
    {
        // A uniform scale commutes with any matrix, so the left factor 2 can merge with the right
        // scale: 2 * (1, 3, 1) = (2, 6, 2).
        TD a = make(&kRotZ90, V3(2, 2, 2), V3::ZERO);
        TD b = make(nullptr, V3(1, 3, 1), V3::ZERO);
        TD r;
        r.Product(a, b);
        expectFlags(r, {false, true, false});
        EXPECT_EQ(r.GetScale(), V3(2, 6, 2));
    }
    // identity operands copy the other one exactly, flags and stored scale included
    {
        TD identity;
        TD b;
        // Setting the scale before the matrix leaves a 5 stored beside the general-form flags. A
        // product that rebuilt its parts instead of copying them could lose that value.
        b.SetScale(V3(5, 5, 5));
        b.SetMatrix(kRotZ90);
        TD r1;
        r1.Product(identity, b);
        EXPECT_TRUE(r1 == b);
        TD r2;
        r2.Product(b, identity);
        EXPECT_TRUE(r2 == b);
    }
}

TEST(kxGenericTransformation, ProductMatchesSuccessiveApplication) {
    const M3 rot30 = rotZ(30);
    const M3 rotX = M3(V3(1, 0, 0), 0.7);
    // The samples mix uniform, non-uniform and negative scales with a general matrix. Every
    // ordered pair is tried, including each sample with itself, so that each route through Product
    // is held to the same rule: its result must act like b followed by a.
    const std::vector<TD> samples = {
        make(&rot30, V3(2, 2, 2), V3(1, -2, 3)),
        make(&rotX, V3(1, 2, 3), V3(0, 1, 0)),
        make(nullptr, V3(-1, 2, 0.5), V3(4, 0, 0)),
        make(&kRotZ90, V3(-2, 2, 2), V3::ZERO),
        [] {
            TD t;
            t.SetMatrix(M3(1, 0.5, 0, 0, 1, 0, 0, 0, 2));
            t.SetTranslate(V3(1, 1, 1));
            return t;
        }(),
    };
    const V3 point(0.3, -1.2, 2.5);
    for (size_t i = 0; i < samples.size(); ++i) {
        for (size_t j = 0; j < samples.size(); ++j) {
            SCOPED_TRACE(std::to_string(i) + " after " + std::to_string(j));
            TD r;
            r.Product(samples[i], samples[j]);
            expectNear(r.ApplyForward(point, true),
                       samples[i].ApplyForward(samples[j].ApplyForward(point, true), true), 1e-12);
        }
    }
}

// The 4x4 layout is meant for row vectors: it holds the transposed linear part, with the
// translation in the last row.
TEST(kxGenericTransformation, HomogeneousLayout) {
    const TD t = make(&kRotZ90, V3(2, 3, 4), V3(5, 6, 7));
    M4 h;
    t.GetHomogeneous(h);
    // (1,0,0,1) * h is the image of (1,0,0)
    const V3 image(h(0, 0) + h(3, 0), h(0, 1) + h(3, 1), h(0, 2) + h(3, 2));
    // Both sides are (5, 8, 7): scaling gives (2, 0, 0), rotation (0, 2, 0), and the translation
    // (5, 6, 7) is added.
    EXPECT_EQ(image, t.ApplyForward(V3(1, 0, 0), true));
    EXPECT_EQ(h(0, 3), 0.0);
    EXPECT_EQ(h(3, 3), 1.0);
    EXPECT_EQ(h(1, 0), -3.0);  // R(0,1) * s[1]
}

TEST(kxGenericTransformation, FromHomogeneousCases) {
    struct Case {
        const char* name;
        M4 h;
        bool transposed;
        Flags flags;
        M3 rotate;
        V3 scale;
        V3 translate;
    };
    const M4 identity4(M4::IDENTITY);
    auto diag = [](double a, double b, double c) {
        return M4(a, 0, 0, 0, 0, b, 0, 0, 0, 0, c, 0, 0, 0, 0, 1);
    };
    // GetHomogeneous writes the translation into the last row, so the case using this matrix
    // passes transposed as true.
    const M4 scaled = [] {
        TD t = make(nullptr, V3(2, 3, 4), V3(5, 6, 7));
        M4 h;
        t.GetHomogeneous(h);
        return h;
    }();
    // Each diagonal entry is off by 5e-7 and the translation by 0.0005. Both are small enough for
    // the conversion to replace them with exact identity values.
    M4 nearIdentity = diag(1.0000005, 1.0000005, 1.0000005);
    nearIdentity(0, 3) = 0.0005;
    M4 shear(identity4);
    shear(0, 1) = 0.5;
    // A reflection is carried by a negative x scale, whichever axis it came from. For diag(1, -1,
    // 1) the rotation diag(-1, -1, 1) times the scale (-1, 1, 1) gives back 1, -1, 1. A zero
    // linear part has no rotation to recover, so matrix and scale are both expected to be zero.
    const std::vector<Case> cases = {
        {"scale and translation", scaled, true, {false, true, false}, M3::IDENTITY, V3(2, 3, 4), V3(5, 6, 7)},
        {"reflection in x",
         diag(-1, 1, 1),
         false,
         {false, true, false},
         M3::IDENTITY,
         V3(-1, 1, 1),
         V3::ZERO},
        {"reflection in y",
         diag(1, -1, 1),
         false,
         {false, true, false},
         M3(-1, -1, 1),
         V3(-1, 1, 1),
         V3::ZERO},
        {"near identity snaps", nearIdentity, false, {true, true, true}, M3::IDENTITY, V3::ONE, V3::ZERO},
        {"uniform scale", diag(3, 3, 3), false, {false, true, true}, M3::IDENTITY, V3(3, 3, 3), V3::ZERO},
        {"zero linear part", diag(0, 0, 0), false, {false, true, true}, M3::ZERO, V3::ZERO, V3::ZERO},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TD t;
        // Starting from a non-zero translation shows that the conversion overwrites it even when
        // the matrix holds none.
        t.SetTranslate(V3(9, 9, 9));
        t.FromHomogeneousMatrix(c.h, c.transposed);
        expectFlags(t, c.flags);
        EXPECT_EQ(t.GetRotate(), c.rotate);
        EXPECT_EQ(t.GetScale(), c.scale);
        EXPECT_EQ(t.GetTranslate(), c.translate);
    }
    TD sheared;
    // With a shear the columns are no longer perpendicular, so no rotation and scale per axis can
    // produce the matrix. It is kept whole, with a unit scale.
    sheared.FromHomogeneousMatrix(shear, false);
    EXPECT_FALSE(sheared.IsRSMatrix());
    EXPECT_EQ(sheared.GetMatrix(), M3(1, 0.5, 0, 0, 1, 0, 0, 0, 1));
    EXPECT_EQ(sheared.GetScale(), V3::ONE);
    // the column layout reads the translation from the last column
    M4 columns(identity4);
    columns(1, 3) = 2;
    TD moved;
    moved.FromHomogeneousMatrix(columns, false);
    EXPECT_EQ(moved.GetTranslate(), V3(0, 2, 0));
}

template <class T>
void roundTrips() {
    using V = Wm4::Vector3<T>;
    using M = Wm4::Matrix3<T>;
    const M rotA(V(0, 0, 1), T(0.5));
    // The axis is divided by its length, since the axis-angle constructor builds a true rotation
    // only from a unit axis.
    const M rotB(V(V(1, 1, 0) / std::sqrt(T(2))), T(1.2));
    // Sample 0 stays at its default, so the identity makes the round trip too.
    std::vector<Transform<T>> samples(6);
    samples[1].SetRotate(rotA);
    samples[1].SetTranslate(V(1, 2, 3));
    samples[2].SetRotate(rotB);
    samples[2].SetUniformScale(T(2.5));
    samples[3].SetRotate(rotA);
    samples[3].SetScale(V(-1, 2, 3));
    samples[3].SetTranslate(V(0, -4, 0));
    samples[4].SetMatrix(M(1, T(0.3), 0, 0, 2, 0, T(0.1), 0, 1));
    samples[4].SetTranslate(V(5, 5, 5));
    samples[5].SetScale(V(2, 3, 4));
    for (size_t i = 0; i < samples.size(); ++i) {
        SCOPED_TRACE(i);
        Wm4::Matrix4<T> h;
        samples[i].GetHomogeneous(h);
        Transform<T> back;
        back.FromHomogeneousMatrix(h, true);
        // The form must survive the trip, but rotation and scale are not compared, because one
        // matrix can be split in several ways. Mapping a point checks their combined effect
        // instead.
        EXPECT_EQ(back.IsRSMatrix(), samples[i].IsRSMatrix());
        const V point(T(0.25), T(-1.5), T(2));
        const V expected = samples[i].ApplyForward(point, true);
        const V actual = back.ApplyForward(point, true);
        for (int k = 0; k < 3; ++k) {
            EXPECT_NEAR(actual[k], expected[k], sizeof(T) == 4 ? 1e-4 : 1e-10);
        }
    }
}

TEST(kxGenericTransformation, HomogeneousRoundTrips) {
    roundTrips<float>();
    roundTrips<double>();
}

TEST(kxGenericTransformation, ApplyPointsAndArrays) {
    const TD t = make(&kRotZ90, V3(2, 3, 4), V3(1, 1, 1));
    // Scaling gives (2, 0, 0), rotation (0, 2, 0) and translation (1, 3, 1). With the last
    // argument false the translation is left out, as for a direction.
    EXPECT_EQ(t.ApplyForward(V3(1, 0, 0), true), V3(1, 3, 1));
    EXPECT_EQ(t.ApplyForward(V3(1, 0, 0), false), V3(0, 2, 0));
    // The inverse runs the steps backwards: subtract (1, 1, 1), rotate back to (2, 0, 0), then
    // divide by the scale to get (1, 0, 0).
    expectNear(t.ApplyInverse(V3(1, 3, 1), true), V3(1, 0, 0));
    expectNear(t.InvertVector(V3(0, 2, 0)), V3(1, 0, 0));

    std::vector<V3> points = {V3(1, 0, 0), V3(0, 1, 0), V3(1, 2, 3)};
    std::vector<V3> forward(points.size());
    t.ApplyForward(3, points.data(), forward.data(), true);
    for (size_t i = 0; i < points.size(); ++i) {
        EXPECT_EQ(forward[i], t.ApplyForward(points[i], true));
    }
    std::vector<V3> inPlace = forward;
    // Input and output are the same array here, so each point must be read in full before its
    // result is written.
    t.ApplyInverse(3, inPlace.data(), inPlace.data());
    for (size_t i = 0; i < points.size(); ++i) {
        expectNear(inPlace[i], points[i]);
    }
    // a count of zero or less writes nothing
    std::vector<V3> untouched(1, V3(7, 7, 7));
    // The identity gets its own turn because its arrays are copied as bytes, where a negative
    // count turned into an unsigned size would become huge.
    for (const TD& any : {t, TD()}) {
        any.ApplyForward(0, points.data(), untouched.data(), true);
        any.ApplyForward(-1, points.data(), untouched.data(), false);
        any.ApplyInverse(-5, points.data(), untouched.data());
        EXPECT_EQ(untouched[0], V3(7, 7, 7));
    }
}

TEST(kxGenericTransformation, IdentityArraysCopyBytes) {
    const TD identity;
    V3 nanPoint;
    const uint64_t payload = 0x7FF8000000ABCDEFull;
    double nanValue;
    // Copying the bits gives a NaN with a known payload. NaN never equals itself, so the checks
    // below compare bytes, which also shows that no arithmetic touched the values.
    std::memcpy(&nanValue, &payload, 8);
    nanPoint = V3(nanValue, 1, 2);
    V3 out;
    identity.ApplyForward(1, &nanPoint, &out, true);
    EXPECT_EQ(std::memcmp(&out, &nanPoint, sizeof(V3)), 0);
    identity.ApplyInverse(1, &nanPoint, &out);
    EXPECT_EQ(std::memcmp(&out, &nanPoint, sizeof(V3)), 0);
    // Source and destination are the same point, which must come through unchanged.
    identity.ApplyForward(1, &nanPoint, &nanPoint, false);
    EXPECT_EQ(std::memcmp(&out, &nanPoint, sizeof(V3)), 0);
}

TEST(kxGenericTransformation, DegenerateInverses) {
    const TD zeroScale = make(&kRotZ90, V3(0, 0, 0), V3(1, 0, 0));
    const double largest = Wm4::Math<double>::MAX_REAL;
    // Calls on a single vector answer a zero scale with the largest finite value in every
    // component.
    EXPECT_EQ(zeroScale.ApplyInverse(V3(1, 2, 3), true), V3(largest, largest, largest));
    EXPECT_EQ(zeroScale.InvertVector(V3(1, 2, 3)), V3(largest, largest, largest));
    V3 out;
    const V3 in(1, 2, 3);
    zeroScale.ApplyInverse(1, &in, &out);
    // The array form differs from the single-point call: here at least one component must be
    // infinite or NaN.
    EXPECT_FALSE(std::isfinite(out[0]) && std::isfinite(out[1]) && std::isfinite(out[2]));

    TD singular;
    // The second row is twice the first, so the determinant is 0. The inverse is then the zero
    // matrix, and points and normals sent through it become zero vectors.
    singular.SetMatrix(M3(1, 2, 3, 2, 4, 6, 0, 0, 1));
    EXPECT_EQ(singular.ApplyInverse(V3(1, 2, 3), false), V3::ZERO);
    EXPECT_EQ(singular.ApplyNormal(V3(0, 0, 1)), V3::ZERO);
    TD inverse;
    singular.Inverse(inverse);
    EXPECT_EQ(inverse.GetMatrix(), M3::ZERO);
}

TEST(kxGenericTransformation, InverseCases) {
    const M3 r = rotZ(30);
    const M3 rt = r.Transpose();
    struct Case {
        const char* name;
        V3 scale;
        Flags flags;
        M3 matrix;
        V3 inverseScale;
    };
    // For a scale of 2 * D, with D holding the signs, the inverse is 0.5 * D * Rt. With one
    // negative sign this equals (D * Rt * D) * 0.5 * D, which negates row 0 and column 0 and keeps
    // the sign in the scale. With two negatives D is itself a rotation, so rows 0 and 1 are
    // negated and the scale turns positive.
    M3 rowAndColumn0 = rt;
    M3 rows01 = rt;
    for (int c = 0; c < 3; ++c) {
        rowAndColumn0(0, c) = -rowAndColumn0(0, c);
        rows01(0, c) = -rows01(0, c);
        rows01(1, c) = -rows01(1, c);
    }
    for (int k = 0; k < 3; ++k) {
        // Entry (0, 0) belongs to both the row and the column, so it is negated twice and ends up
        // with its first sign.
        rowAndColumn0(k, 0) = -rowAndColumn0(k, 0);
    }
    const std::vector<Case> cases = {
        {"uniform", V3(2, 2, 2), {false, true, true}, rt, V3(0.5, 0.5, 0.5)},
        {"one negative", V3(-2, 2, 2), {false, true, false}, rowAndColumn0, V3(-0.5, 0.5, 0.5)},
        {"two negatives", V3(-2, -2, 2), {false, true, true}, rows01, V3(0.5, 0.5, 0.5)},
        {"non-uniform", V3(1, 2, 4), {false, false, false}, M3(M3(1, 0.5, 0.25) * rt), V3::ONE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TD t = make(&r, c.scale, V3(1, -2, 3));
        TD inverse;
        t.Inverse(inverse);
        expectFlags(inverse, c.flags);
        // In the RS cases this matrix is the rotation alone, with the scale checked on the next
        // line. In the non-uniform case it already includes the factors 1, 0.5 and 0.25.
        expectMatrixNear(inverse.GetMatrix(), c.matrix);
        EXPECT_EQ(inverse.GetScale(), c.inverseScale);
        TD both;
        both.Product(inverse, t);
        for (const V3& p : {V3(1, 0, 0), V3(0.5, -2, 7)}) {
            expectNear(both.ApplyForward(p, true), p, 1e-12);
        }
    }
    TD identity;
    // The values are identity but the form is general. Inverse must keep that form and also
    // replace the translation already held by its output.
    identity.SetMatrix(M3::IDENTITY);
    TD copy;
    copy.SetTranslate(V3(4, 4, 4));
    identity.Inverse(copy);
    EXPECT_TRUE(copy == identity);
    TD general;
    general.SetMatrix(M3(2, 1, 0, 0, 1, 0, 0, 0, 4));
    general.SetTranslate(V3(1, 2, 3));
    TD generalInverse;
    general.Inverse(generalInverse);
    expectFlags(generalInverse, {false, false, false});
    expectNear(generalInverse.ApplyForward(general.ApplyForward(V3(3, 2, 1), true), true), V3(3, 2, 1));
}

TEST(kxGenericTransformation, PlanesAndNormals) {
    // A plane holds the points X with Normal dot X = Constant, so this one is z = 1. Moving it by
    // 5 gives z = 6, doubling z gives z = 2, and scaling by 3 and then moving by 1 gives z = 4.
    const Wm4::Plane3<double> plane(V3(0, 0, 1), 1);
    struct Case {
        const char* name;
        TD transform;
        V3 normal;
        double constant;
    };
    TD general;
    general.SetMatrix(M3(1, 0, 0, 0, 1, 0, 0, 0, 4));
    const std::vector<Case> cases = {
        {"identity", TD(), V3(0, 0, 1), 1},
        {"translation", make(nullptr, V3::ONE, V3(0, 0, 5)), V3(0, 0, 1), 6},
        {"non-uniform scale", make(nullptr, V3(1, 1, 2), V3::ZERO), V3(0, 0, 1), 2},
        {"uniform scale and rotation", make(&kRotZ90, V3(3, 3, 3), V3(0, 0, 1)), V3(0, 0, 1), 4},
        {"general", general, V3(0, 0, 1), 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Wm4::Plane3<double> image = c.transform.ApplyForward(plane);
        expectNear(V3(image.Normal), c.normal);
        EXPECT_NEAR(image.Constant, c.constant, 1e-12);
    }
    EXPECT_EQ(TD().ApplyNormal(V3(0, 0, 3)), V3(0, 0, 1));
    // Normals take the inverse scale, so that they stay perpendicular to the scaled surface: (1,
    // 1, 0) becomes (0.5, 1, 0), which is then divided by its length, sqrt(0.25 + 1).
    expectNear(make(nullptr, V3(2, 1, 1), V3::ZERO).ApplyNormal(V3(1, 1, 0)),
               V3(V3(0.5, 1, 0) / std::sqrt(1.25)));
    // The negative scale flips the normal: (1, 0, 0) becomes (-0.5, 0, 0), rotates to (0, -0.5, 0)
    // and is normalised.
    expectNear(make(&kRotZ90, V3(-2, -2, -2), V3::ZERO).ApplyNormal(V3(1, 0, 0)), V3(0, -1, 0));
    // A zero normal has no direction, so it must stay zero instead of turning into NaN through a
    // division by its length.
    EXPECT_EQ(TD().ApplyNormal(V3::ZERO), V3::ZERO);
}

}  // namespace
